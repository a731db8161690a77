/*
 * Passes inflated bytes from one producer thread to the reading thread through a ring of buffers.
 * inflateAhead fills the slot at its private `tail` and raises filled_; Read drains the slot at
 * head_ and lowers it. Both counts change under mu_ and signal changed_, while inflating and
 * copying run outside the lock.
 */
#include "package/gzip_pipe.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vt::package {

GzipPipe::GzipPipe(std::unique_ptr<GzipReader> gz, size_t buffer_size)
    : gz_(std::move(gz)), buffer_size_(std::min(buffer_size, kBufferSize)) {
  for (Buffer& b : ring_) b.bytes.reset(new char[buffer_size_]);
  try {
    thread_ = std::thread([this] { inflateAhead(); });
  } catch (const std::system_error&) {
    // No second thread: Read inflates on the caller's.
  }
}

GzipPipe::~GzipPipe() { Stop(); }

const GzipReader& GzipPipe::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    changed_.notify_all();
  }
  // Once joined, the thread no longer touches gz_. A second call, as from the destructor, finds
  // nothing to join.
  if (thread_.joinable()) thread_.join();
  return *gz_;
}

void GzipPipe::inflateAhead() {
  size_t tail = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock, [&] { return stop_ || filled_ < kBuffers; });
      if (stop_) return;
    }
    // The buffer at `tail` is the producer's alone until it is counted in.
    Buffer& b = ring_[tail];
    b.outcome = gz_->Read(b.bytes.get(), buffer_size_);
    b.len = b.outcome.ok() ? *b.outcome : 0;
    const bool last = !b.outcome.ok() || *b.outcome == 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++filled_;
      changed_.notify_all();
    }
    // The final slot is never drained, so the reader cannot wait for a buffer that will not come.
    if (last) return;
    tail = (tail + 1) % kBuffers;
  }
}

Result<size_t> GzipPipe::Read(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  if (!thread_.joinable()) return gz_->Read(buf, n);
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return filled_ > 0; });
  Buffer& b = ring_[head_];
  // The end and an error stay where they are, for every later read.
  if (!b.outcome.ok()) return b.outcome.error();
  if (b.len == 0) return size_t{0};
  lock.unlock();
  const size_t take = std::min(n, b.len - taken_);
  std::memcpy(buf, b.bytes.get() + taken_, take);
  taken_ += take;
  if (taken_ == b.len) {
    taken_ = 0;
    head_ = (head_ + 1) % kBuffers;
    lock.lock();
    // Given back only after the copy, as the producer may overwrite the slot from here on.
    --filled_;
    changed_.notify_all();
  }
  return take;
}

}  // namespace vt::package
