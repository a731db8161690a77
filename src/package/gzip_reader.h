// GzipReader decompresses a gzip file as one stream of bytes: concatenated
// members are read one after another, each checked against its trailer's
// CRC-32 and length. zlib reads the headers and inflates; the CRC-32 is
// summed by libdeflate, several times quicker than zlib's own. One thread
// uses a reader at a time.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "util/fs.h"
#include "util/reader.h"

namespace vt::package {

class GzipReader : public Reader {
 public:
  // Reads the first member's header from `file` (at its current offset) and
  // fails when it is not a gzip header. The file must outlive the reader.
  static Result<std::unique_ptr<GzipReader>> Open(fs::File& file);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Result<size_t> Read(char* buf, size_t n) override;

 private:
  explicit GzipReader(fs::File& file);
  // Refills the input buffer when it is empty; false at the end of the file.
  Result<bool> fill();
  // Reads a member's header, producing no output; `eof` is the failure for
  // a file that ends in it. zlib checks the header's own CRC, if it has one,
  // and then stops summing: the data's CRC-32 is summed here.
  Error readHeader(const char* eof);
  // Compares the trailer of the member that just ended with what was read.
  Error checkTrailer() const;
  Error zlibError(int ret) const;

  fs::File& file_;
  z_stream zs_{};
  gz_header head_{};
  bool zs_ready_ = false;
  std::vector<unsigned char> in_;
  // The last bytes of the input before the buffer now held, for a trailer
  // that starts in the previous buffer.
  unsigned char before_[8] = {};
  bool done_ = false;
  uint32_t crc_ = 0;     // of the current member's data
  uint32_t length_ = 0;  // of the current member's data, modulo 2^32
};

}  // namespace vt::package
