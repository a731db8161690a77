// GzipReader decompresses a gzip file as one stream of bytes: concatenated
// members are read one after another, each checked against its trailer's
// CRC-32 and length. The headers are read here, the data inflated by our
// own Inflater (inflater.h) and the CRC-32 summed by libdeflate, each
// several times quicker than zlib's. The file is read with pread from the
// reader's own offset, so several readers may share one descriptor. One
// thread uses a reader at a time.
//
// A stream may be read in two halves at once (gzip_split.h): the first
// reader stops where the second half's entries begin; the second starts
// inflating at a restart point before that, drops what the first gives, and
// checks the trailer of the member it started in against the point's CRC-32
// combined with its own. Each sums the CRC-32 of the bytes both inflate
// (from the point to where the second half begins), for the caller to
// compare.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "package/gzip_split.h"
#include "package/inflater.h"
#include "util/fs.h"
#include "util/reader.h"

namespace vt::package {

class GzipReader : public Reader {
 public:
  // Where a stream is cut for two readers.
  struct Split {
    const RestartPoint* point = nullptr;      // where the second inflates from
    int64_t at = 0;                           // where the second half's bytes begin
    const std::atomic<bool>* stop = nullptr;  // when set, reads fail
  };

  // Reads the first member's header from the start of `file` and fails when
  // it is not a gzip header. With a finder, the reader records a restart
  // point in it when it is due. The file (and the finder) must outlive the
  // reader.
  static Result<std::unique_ptr<GzipReader>> Open(fs::File& file, RestartFinder* finder = nullptr);
  // The stream from the start up to split.at, where it ends. Fails at the
  // point when the data before it is not what the point says.
  static Result<std::unique_ptr<GzipReader>> OpenFirstHalf(fs::File& file, const Split& split);
  // The stream from split.at to its end.
  static Result<std::unique_ptr<GzipReader>> OpenSecondHalf(fs::File& file, const Split& split);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Result<size_t> Read(char* buf, size_t n) override;

  // The CRC-32 of the bytes from the split's point to split.at, once this
  // reader has inflated all of them.
  std::optional<uint32_t> OverlapCrc() const;

 private:
  explicit GzipReader(fs::File& file, int64_t at);
  // Inflates up to n bytes, at least one unless the stream ends.
  Result<size_t> produce(char* buf, size_t n);
  // Reads a member's header, producing no output; `eof` is the failure for
  // a file that ends in it.
  Error readHeader(const char* eof);
  // Reads the trailer of the member whose data just ended and compares it
  // with what was read.
  Error checkTrailer();
  Error checkTrailerValues(uint32_t crc, uint32_t length) const;
  // Records the restart point at the block boundary inflating stopped at.
  void recordPoint();
  // Sums what falls between the split's point and split.at of the `made`
  // bytes ending at out_.
  void sumOverlap(const unsigned char* end, size_t made);

  fs::File& file_;
  FileInput in_;
  Inflater inflater_;
  bool done_ = false;
  int64_t out_ = 0;         // stream offset of the next byte inflated
  int member_ = 0;          // members begun before the current one
  int64_t member_out_ = 0;  // stream offset where the current member began
  bool raw_ = false;        // the current member was entered at a restart point
  uint32_t crc_ = 0;        // of the current member's data read here
  uint32_t length_ = 0;     // of the current member's data read here, modulo 2^32
  // Of the current member's data before this reader's (the second half's).
  uint32_t crc_before_ = 0;
  uint32_t length_before_ = 0;

  RestartFinder* finder_ = nullptr;
  Split split_;
  bool first_half_ = false;
  int64_t end_ = INT64_MAX;  // the first half's end
  uint32_t overlap_crc_ = 0;
};

}  // namespace vt::package
