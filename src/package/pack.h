// Writing a package: a theme's directory tree as a ZIP archive whose bytes
// depend only on the names and contents of its files. Entries are every
// directory and regular file below the directory, each directory before its
// contents and names in byte order; every entry carries the same time stamp
// (1980-01-01 00:00), mode 0755 (directories) or 0644 (files), Unix as its
// host, and files are deflated at the highest level. The intake (package.h)
// reads such an archive back as the same tree. Functions of the file system
// only; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/fs.h"
#include "util/result.h"

namespace vt::package {

struct PackEntry {
  std::string rel;  // "/"-separated, relative to the packed directory
  bool dir = false;
  int64_t size = 0;  // of a file, as found by the walk
};

// The entries a package of `dir` holds, in archive order. Refuses what the
// intake would refuse in the archive (links and other special files, names
// the intake does not take), naming the entry. `dir` itself is opened as
// given; below it the walk lists each directory from its descriptor and
// never follows a link.
Result<std::vector<PackEntry>> PackEntries(const std::string& dir);

// Writes the archive of `entries` (from PackEntries(dir)) to `out`, from its
// start, or only measures it when out is null. Gives the archive's size.
// Each file is opened below `dir` through no link (fs::OpenBeneath), so a
// directory swapped for a link since the walk is refused, as is a file that
// has grown since.
Result<int64_t> WriteZip(const std::string& dir, const std::vector<PackEntry>& entries,
                         fs::File* out);

}  // namespace vt::package
