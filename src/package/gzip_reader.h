// GzipReader decompresses a gzip file as one stream of bytes: concatenated
// members are read one after another, each checked against its trailer's
// CRC-32 and length. One thread uses a reader at a time.
#pragma once

#include <zlib.h>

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
  Error zlibError(int ret) const;

  fs::File& file_;
  z_stream zs_{};
  bool zs_ready_ = false;
  std::vector<unsigned char> in_;
  bool done_ = false;
};

}  // namespace vt::package
