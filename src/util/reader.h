// Reader is a pull stream of bytes, read once from front to back: an upload
// part, a decompressed archive entry, a file. Implementations say how errors
// and the end look; Read returns 0 only at the end. CopyAtMost is the one
// loop that copies a Reader somewhere under a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "util/result.h"

namespace vt {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf; 0 means the end of the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// Takes the bytes of a copy; a failure stops it.
using WriteFunc = std::function<Error(const char* data, size_t n)>;

// Copies from `in` to `write` until `in` ends or `limit` bytes have gone,
// never reading past the limit, through a buffer of at most 64 KiB. Gives the
// bytes copied, or the first failure of a read or a write; whatever came
// before the failure has been written.
Result<int64_t> CopyAtMost(Reader& in, int64_t limit, const WriteFunc& write);

}  // namespace vt
