// Archive entries as the package intake sees them, internal to it: the entry
// records of the two containers, their kinds and the kind check, where an
// entry's name may land inside the staging directory, and the capped write
// of an entry's data. Pure functions except the writes; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/fs.h"
#include "util/reader.h"
#include "util/result.h"

namespace vt::package {

// Said by sanitizeRel for an entry that names the package root itself; the
// entry is skipped. Compare with Error::Is; it is never reported.
extern const Error errSkipEntry;

// What an archive entry is, by the kind tables of the two containers.
enum class EntryKind { kDirectory, kRegular, kSymlink, kHardLink, kSpecial };

// One record of a ZIP archive's central directory, as far as intake needs it.
struct ZipEntry {
  std::string name;                // as stored; may hold any byte
  uint16_t version_made_by = 0;    // host system in the high byte
  uint32_t external_attrs = 0;     // Unix mode in the top 16 bits on Unix hosts
  uint64_t uncompressed_size = 0;  // zip64 size when the record has one
};

// One tar entry, with pax extended headers and GNU long-name and long-link
// records of the entries before it already applied.
struct TarHeader {
  std::string name;      // as stored (after the long-name records)
  std::string linkname;  // as stored
  char typeflag = '0';   // raw, never normalised
  int64_t size = 0;      // declared size
};

EntryKind zipEntryKind(const ZipEntry& entry);
EntryKind tarEntryKind(const TarHeader& header);

// Nothing when the entry's kind is accepted, else the refusal.
Error checkZipEntry(const ZipEntry& entry);
Error checkTarEntry(const TarHeader& header);

// The cleaned relative path for an entry name as stored in the archive;
// errSkipEntry for the package root itself; an error for a name that is not
// a plain relative path inside the root.
Result<std::string> sanitizeRel(std::string_view name);
// root joined with rel, refused when it would leave root. A second guard
// behind sanitizeRel.
Result<std::string> under(const std::string& root, const std::string& rel);

// Streams `data` into a new or truncated file at `target` (0644), reading at
// most what keeps the running total one byte past maxUnpackedBytes. `written`
// is the running total before this entry; gives the new total.
Result<int64_t> writeEntry(const std::string& target, Reader& data, int64_t written);
// The rest of writeEntry once the target is open: copy, close, cap check.
Result<int64_t> writeEntryInto(fs::File out, Reader& data, int64_t written);

}  // namespace vt::package
