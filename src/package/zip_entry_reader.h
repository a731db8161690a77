// The decompressed data of one ZIP entry, for ZipArchive. The bytes come
// from minizip, or, for entries whose sizes sit in a zip64 extra field, from
// a direct reader over the compressed bytes: minizip 1.1 on 64-bit hosts
// misreads those sizes and would run past the entry. Either way the data is
// read up to the declared uncompressed size, and at its end the length and
// the CRC-32 are checked against the central-directory record.
// One thread uses a reader at a time.
#pragma once

#include <unzip.h>

#include <cstdint>
#include <memory>

#include "util/reader.h"

struct libdeflate_decompressor;

namespace vt::package {

// The package file as minizip's callbacks and the direct reader see it.
// minizip reads records, headers and data in pieces of a few dozen bytes to
// 16 KiB; they are served from two blocks of the file read whole, one
// system call per block, so a reader that goes back and forth between the
// central directory and the entries' data keeps both in hand.
struct ZipIo {
  static constexpr size_t kBlock = 64 * 1024;
  struct Block {
    std::unique_ptr<char[]> bytes;  // kBlock, allocated at first use
    uint64_t off = 0;
    size_t len = 0;
    uint64_t last_use = 0;
  };

  int fd = -1;
  uint64_t size = 0;
  uint64_t pos = 0;
  int err = 0;  // errno of the first failed read
  Block blocks[2];
  uint64_t uses = 0;
};

// Reads [off, off + n) of the file; short only at its end. Records a failure
// in io.err. Reads of a block or more go straight to the file.
size_t zipPread(ZipIo& io, uint64_t off, void* buf, size_t n);

// The record an entry's data is checked against.
struct ZipEntryRecord {
  uint64_t uncompressed_size = 0;
  uint64_t compressed_size = 0;
  uint32_t crc = 0;
  bool deflated = false;
};

// Room for reading one entry whole with libdeflate, which is several times
// quicker than streaming it through zlib: the compressed bytes and the data,
// each up to `cap` bytes, allocated at first use. One per thread.
class WholeEntryBuffers {
 public:
  explicit WholeEntryBuffers(size_t cap) : cap_(cap) {}
  ~WholeEntryBuffers();
  WholeEntryBuffers(const WholeEntryBuffers&) = delete;
  WholeEntryBuffers& operator=(const WholeEntryBuffers&) = delete;

  size_t cap() const { return cap_; }
  char* in();
  char* out();
  ::libdeflate_decompressor* decompressor();

 private:
  size_t cap_;
  std::unique_ptr<char[]> in_, out_;
  ::libdeflate_decompressor* decompressor_ = nullptr;
};

// The current entry of `zip`, already opened with unzOpenCurrentFile, read
// whole into `bufs` when it fits there and comes out exactly as its record
// says (length and CRC-32). Otherwise nothing: nothing has been read through
// minizip then, so the entry is read as a stream instead, which finds and
// reports the fault as it always has. The reader closes the entry when it
// goes.
std::unique_ptr<Reader> wholeEntryReader(unzFile zip, const ZipEntryRecord& rec, ZipIo& io,
                                         uint64_t data_offset, WholeEntryBuffers& bufs);

// The current entry of `zip`, already opened with unzOpenCurrentFile, read
// through minizip. The reader closes the entry when it goes.
std::unique_ptr<Reader> minizipEntryReader(unzFile zip, const ZipEntryRecord& rec, ZipIo& io);
// The same entry read directly from the file, its compressed bytes starting
// at `data_offset`.
std::unique_ptr<Reader> directEntryReader(unzFile zip, const ZipEntryRecord& rec, ZipIo& io,
                                          uint64_t data_offset);

}  // namespace vt::package
