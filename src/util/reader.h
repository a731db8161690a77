// Reader is a pull stream of bytes, read once from front to back: an upload
// part, a decompressed archive entry, a file. Implementations say how errors
// and the end look; Read returns 0 only at the end.
#pragma once

#include <cstddef>

#include "util/result.h"

namespace vt {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf; 0 means the end of the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

}  // namespace vt
