// GzipPipe runs a GzipReader on a thread of its own, a few fixed buffers
// ahead of its reader, so that inflating the stream and what is done with
// its bytes (reading tar headers, writing files) run on two cores at once,
// as `tar xzf` runs gzip beside tar. The reader sees the same bytes, the
// same end and the same errors at the same place in the stream as it would
// reading the GzipReader itself. One thread reads a pipe at a time.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "package/gzip_reader.h"
#include "util/reader.h"

namespace vt::package {

class GzipPipe : public Reader {
 public:
  static constexpr size_t kBuffers = 4;
  static constexpr size_t kBufferSize = 64 * 1024;

  // Buffers of `buffer_size` bytes, at most kBufferSize.
  explicit GzipPipe(std::unique_ptr<GzipReader> gz, size_t buffer_size = kBufferSize);
  // Stops the inflating thread and waits for it.
  ~GzipPipe() override;
  GzipPipe(const GzipPipe&) = delete;
  GzipPipe& operator=(const GzipPipe&) = delete;

  Result<size_t> Read(char* buf, size_t n) override;
  // Stops the inflating thread and gives the reader, for what it has
  // summed; nothing is read afterwards.
  const GzipReader& Stop();

 private:
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    size_t len = 0;
    Result<size_t> outcome = size_t{0};  // of the read that filled it
  };

  void inflateAhead();

  std::unique_ptr<GzipReader> gz_;
  size_t buffer_size_;
  Buffer ring_[kBuffers];
  std::mutex mu_;
  std::condition_variable changed_;
  size_t filled_ = 0;  // buffers ready for the reader, from `head_` on
  size_t head_ = 0;
  size_t taken_ = 0;  // bytes of ring_[head_] already read
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vt::package
