/*
 * Copies a stream to a callback under a byte cap, one bounded read and one write at a time.
 */
#include "util/reader.h"

#include <algorithm>
#include <vector>

namespace vt {

Result<int64_t> CopyAtMost(Reader& in, int64_t limit, const WriteFunc& write) {
  constexpr int64_t kBuffer = 64 * 1024;
  // A zero or negative limit clamps to an empty buffer, and the loop then never runs.
  std::vector<char> buf(static_cast<size_t>(std::clamp<int64_t>(limit, 0, kBuffer)));
  int64_t copied = 0;
  while (copied < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(limit - copied, kBuffer));
    auto got = in.Read(buf.data(), want);
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    Error err = write(buf.data(), *got);
    if (!err.ok()) return err;
    copied += static_cast<int64_t>(*got);
  }
  return copied;
}

}  // namespace vt
