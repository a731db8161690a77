// The per-container halves of measure and extract; package.cpp picks one by
// the package's format. Internal to the package intake.
#pragma once

#include <string>

#include "package/package.h"
#include "util/fs.h"

namespace vt::package {

Result<PackageSize> measureZip(fs::File& file);
Error extractZip(fs::File& file, const std::string& staging);

Result<PackageSize> measureTarGz(fs::File& file);
// Unpacks in two halves at once when `split` (measure's) is given.
Error extractTarGz(fs::File& file, const std::string& staging, const TarSplitPlan* split);

// total + n, held at the largest value instead of overflowing; a declared
// size can be anything an archive says.
int64_t addSize(int64_t total, uint64_t n);

// Whether the size counted so far already breaks a limit, which
// CheckDeclared refuses whatever follows: measure stops reading there, so a
// package that declares gigabytes costs no more than its first headers.
bool pastLimits(const PackageSize& size);

}  // namespace vt::package
