// ZipArchive reads a ZIP archive through its central directory (zip64 sizes
// honoured) with minizip, over an already open file of known size, and hands
// out each entry's record and its decompressed data (see zip_entry_reader.h
// for how that data is checked). One thread uses an archive and its entry
// readers at a time.
#pragma once

#include <unzip.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "package/entry.h"
#include "package/zip_entry_reader.h"
#include "util/fs.h"
#include "util/reader.h"

namespace vt::package {

class ZipArchive {
 public:
  // Opens the archive held in `file`, `size` bytes long; an archive without
  // entries (its end record alone) opens too. The file must outlive the
  // archive.
  static Result<std::unique_ptr<ZipArchive>> Open(fs::File& file, int64_t size);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Moves to the next central-directory record, the first one on the first
  // call; false after the last.
  Result<bool> Next();
  // The record Next moved to.
  const ZipEntry& entry() const { return entry_; }
  // The decompressed data of the current entry. The reader must go before
  // Next is called again; it closes the entry on every path.
  Result<std::unique_ptr<Reader>> OpenData();

 private:
  ZipArchive() = default;
  Error readError(const char* what, int code) const;

  ZipIo io_;
  unzFile zip_ = nullptr;
  bool started_ = false;
  ZipEntry entry_;
  ZipEntryRecord record_;
  bool sizes_from_zip64_ = false;
  unsigned long compression_method_ = 0;
  unsigned long flags_ = 0;
  std::vector<char> name_buf_;
  std::vector<char> extra_buf_;
};

}  // namespace vt::package
