// ZipArchive reads a ZIP archive through its central directory (zip64 sizes
// honoured) with minizip, over an already open file of known size, and hands
// out each entry's record and its decompressed data (see zip_entry_reader.h
// for how that data is checked). One thread uses an archive and its entry
// readers at a time; several archives may read one file at once, each
// going to the records the others hand it by position.
#pragma once

#include <unzip.h>

#include <cstdint>
#include <memory>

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
  // Where the current record is, for Seek on another archive of the file.
  unz64_file_pos Position();
  // Moves to the record at `pos`, as Next would have.
  Error Seek(const unz64_file_pos& pos);
  // The record Next or Seek moved to.
  const ZipEntry& entry() const { return entry_; }
  // The decompressed data of the current entry. The reader must go before
  // Next is called again; it closes the entry on every path. With `whole`,
  // an entry that fits there is decompressed whole at once when the reader
  // will be read to its end (its size below `read_cap`).
  Result<std::unique_ptr<Reader>> OpenData(WholeEntryBuffers* whole = nullptr,
                                           int64_t read_cap = 0);

 private:
  ZipArchive() = default;
  Error readError(const char* what, int code) const;
  // Takes in the record minizip stands on.
  Error readCurrent();

  ZipIo io_;
  unzFile zip_ = nullptr;
  bool started_ = false;
  ZipEntry entry_;
  ZipEntryRecord record_;
  bool sizes_from_zip64_ = false;
  unsigned long compression_method_ = 0;
  unsigned long flags_ = 0;
  // A name or an extra field is at most 65535 bytes; one buffer each holds
  // any of them whole (left uninitialised: a record fills what it uses).
  static constexpr size_t kFieldMax = size_t{1} << 16;
  std::unique_ptr<char[]> name_buf_;
  std::unique_ptr<char[]> extra_buf_;
};

}  // namespace vt::package
