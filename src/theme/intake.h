// The checks an install makes of a package and of its unpacked root, in the
// order it makes them and with its messages, shared by Install and by the
// author's check (theme_check.h), which runs them without a store. Functions
// of the file system only; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "package/package.h"
#include "theme/manifest.h"
#include "util/result.h"

namespace vt::theme {

// Refuses a package of `bytes` bytes: empty, or over the upload limit.
Error CheckPackageBytes(int64_t bytes);

struct MeasuredPackage {
  package::PackageFormat format = package::PackageFormat::Zip();
  package::PackageSize size;
};
// The format and declared size of the package file at `pkg`, refused when
// either is not accepted or the declared size breaks the limits.
Result<MeasuredPackage> MeasurePackage(const std::string& pkg);
// Refuses a declared (or walked) size over the unpacked or entry limits.
Error CheckDeclared(const package::PackageSize& size);

// The manifest of an unpacked package root, after the manifest (its text
// fields too), layout, entry page and thumbnail rules.
Result<Manifest> CheckPackageRoot(const std::string& root);

// Refuses a theme name the store keeps for its state files.
Error CheckStoreName(const std::string& name);

}  // namespace vt::theme
