// Unpacking a tar.gz in two halves at once. measure reads the whole stream
// anyway; on the way it finds a restart point about half-way through (see
// gzip_split.h) and the first tar header group after it, where the second
// half's entries begin, and checks that the two halves may be written at
// once: no entry of one half names a file that the other names or passes
// through, so writing them in either order leaves what writing them in
// archive order does. It keeps that plan for the extract of the same file
// that follows. Internal to the package intake.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "package/entry.h"
#include "package/gzip_split.h"
#include "util/fs.h"

namespace vt::package {

struct TarSplitPlan {
  RestartPoint point;
  int64_t at = 0;              // stream offset of the second half's first header
  int64_t written_before = 0;  // bytes the entries before `at` write
};

// Follows the headers measure reads and decides where the archive may be
// split. Names are kept as 64-bit hashes of the first half's cleaned paths
// and their parent directories, at most maxEntries of them; a collision
// only makes the archive unpack in one piece.
class TarSplitPlanner {
 public:
  // Every header, in archive order (pax global headers too), with the
  // stream offset where its group begins and the restart point's offset
  // once one is known (-1 before).
  void Add(const TarHeader& header, int64_t group_start, int64_t restart_out);
  // Where the second half begins, when the archive may be split there.
  std::optional<int64_t> At() const;
  int64_t WrittenBefore() const { return written_before_; }

 private:
  void keep(uint64_t hash, bool file);
  bool kept(uint64_t hash, bool file) const;

  std::vector<uint64_t> first_;  // hashes, the low bit set for a file
  int64_t at_ = -1;
  int64_t written_before_ = 0;
  bool refused_ = false;
};

}  // namespace vt::package
