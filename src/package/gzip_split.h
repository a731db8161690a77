// Splitting a gzip stream in two, so that its halves can be inflated at
// once: the place where inflating may start afresh (a deflate block
// boundary with the 32 KiB of data before it, as zlib's examples/zran.c
// keeps them), and the finder that picks one about half-way through while
// the stream is read from the start. Internal to the package intake.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace vt::package {

// Offsets called "out" count bytes of the decompressed stream (all members
// one after another); offsets called "in" count bytes of the file.
struct RestartPoint {
  int64_t in = 0;                     // the first whole byte of the next block
  int bits = 0;                       // bits of the byte before `in` that begin it (0-7)
  unsigned char byte = 0;             // that byte
  int64_t out = 0;                    // what inflating from here gives first
  int64_t member_out = 0;             // where the data of the member holding it began
  uint32_t crc = 0;                   // CRC-32 of that member's data before `out`
  std::vector<unsigned char> window;  // up to 32 KiB of that data, the last
};

// Decides when a GzipReader reading from the start looks for a restart
// point, and keeps the one it found. The reader's thread records it; any
// thread may ask Found.
class RestartFinder {
 public:
  // Streams shorter than this are unpacked in one piece.
  static constexpr int64_t kMinSplitOut = 4 << 20;

  // `file_size` is the package's; `last_size` the length its last member's
  // trailer declares (modulo 2^32), which is the whole stream's when it has
  // one member.
  RestartFinder(int64_t file_size, uint32_t last_size)
      : file_size_(file_size), last_size_(last_size) {}

  // Whether the reader, in member `member` (0 for the first) at `out` and
  // `in`, should stop at block boundaries to record a point. Half of the
  // stream by its declared length in the first member; by the file's
  // length in later ones, whose total is not known.
  bool Due(int member, int64_t out, int64_t in) const {
    if (found_.load(std::memory_order_relaxed) >= 0) return false;
    if (member == 0) return last_size_ >= kMinSplitOut && out >= int64_t{last_size_} / 2;
    return out >= kMinSplitOut / 2 && in >= file_size_ / 2;
  }
  void Record(RestartPoint point) {
    point_ = std::move(point);
    found_.store(point_.out, std::memory_order_release);
  }
  // The `out` of the point once found, else -1. After a value other than
  // -1, point() may be read.
  int64_t Found() const { return found_.load(std::memory_order_acquire); }
  const RestartPoint& point() const { return point_; }

 private:
  int64_t file_size_;
  uint32_t last_size_;
  std::atomic<int64_t> found_{-1};
  RestartPoint point_;
};

}  // namespace vt::package
