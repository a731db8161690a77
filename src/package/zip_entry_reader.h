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

namespace vt::package {

// The package file as minizip's callbacks and the direct reader see it.
struct ZipIo {
  int fd = -1;
  uint64_t size = 0;
  uint64_t pos = 0;
  int err = 0;  // errno of the first failed read
};

// Reads [off, off + n) of the file; short only at its end. Records a failure
// in io.err.
size_t zipPread(ZipIo& io, uint64_t off, void* buf, size_t n);

// The record an entry's data is checked against.
struct ZipEntryRecord {
  uint64_t uncompressed_size = 0;
  uint64_t compressed_size = 0;
  uint32_t crc = 0;
  bool deflated = false;
};

// The current entry of `zip`, already opened with unzOpenCurrentFile, read
// through minizip. The reader closes the entry when it goes.
std::unique_ptr<Reader> minizipEntryReader(unzFile zip, const ZipEntryRecord& rec, ZipIo& io);
// The same entry read directly from the file, its compressed bytes starting
// at `data_offset`.
std::unique_ptr<Reader> directEntryReader(unzFile zip, const ZipEntryRecord& rec, ZipIo& io,
                                          uint64_t data_offset);

}  // namespace vt::package
