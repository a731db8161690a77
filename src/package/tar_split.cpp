/*
 * Decides whether an archive can be unpacked in two halves by hashing entry names as headers go
 * by. Add collects the first half's paths and parents until a group begins at or after the restart
 * point; that fixes at_ and sorts the list once, and later entries are only looked up in it. A
 * conflict sets refused_, which is final.
 */
#include "package/tar_split.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "package/containers.h"
#include "package/package.h"

namespace vt::package {

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull, kFnvPrime = 1099511628211ull;
constexpr uint64_t kFileBit = 1;

// Calls `each(hash, is_self)` for every parent directory of the cleaned
// path `rel`, then for `rel` itself.
template <typename F>
void eachPrefix(const std::string& rel, F each) {
  // The running hash at each '/' is that of the parent so far: "t/a/b" yields "t", "t/a", then
  // "t/a/b".
  uint64_t h = kFnvOffset;
  for (char c : rel) {
    if (c == '/') each(h, false);
    h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  }
  each(h, true);
}

}  // namespace

void TarSplitPlanner::Add(const TarHeader& header, int64_t group_start, int64_t restart_out) {
  if (refused_) return;
  if (at_ < 0 && restart_out >= 0 && group_start >= restart_out) {
    at_ = group_start;
    std::sort(first_.begin(), first_.end());
    first_.erase(std::unique(first_.begin(), first_.end()), first_.end());
  }
  if (header.typeflag == 'g') return;
  // Names extract skips or refuses write nothing.
  auto rel = sanitizeRel(header.name);
  if (!rel.ok()) return;
  const bool file = tarEntryKind(header) != EntryKind::kDirectory;
  if (at_ < 0) {
    if (file) written_before_ = addSize(written_before_, static_cast<uint64_t>(header.size));
    eachPrefix(*rel, [&](uint64_t h, bool self) { keep(h, self && file); });
    return;
  }
  // A second-half entry may share directories with the first half, which
  // both make alike; nothing else.
  eachPrefix(*rel, [&](uint64_t h, bool self) {
    // Conflicts are a first-half file at this path or above it, and a file here where the first
    // half has a directory.
    if (kept(h, true) || (self && file && kept(h, false))) refused_ = true;
  });
}

std::optional<int64_t> TarSplitPlanner::At() const {
  if (refused_ || at_ < 0) return std::nullopt;
  return at_;
}

void TarSplitPlanner::keep(uint64_t hash, bool file) {
  // Duplicates, mostly shared parents, are dropped only when the vector is full, so sorting stays
  // rare.
  if (first_.size() == first_.capacity() && !first_.empty()) {
    std::sort(first_.begin(), first_.end());
    first_.erase(std::unique(first_.begin(), first_.end()), first_.end());
    if (first_.size() >= static_cast<size_t>(maxEntries)) {
      refused_ = true;
      first_ = {};
      return;
    }
  }
  // The low bit gives way to the kind, so one path can be kept both as file and as directory.
  first_.push_back((hash & ~kFileBit) | (file ? kFileBit : 0));
}

bool TarSplitPlanner::kept(uint64_t hash, bool file) const {
  return std::binary_search(first_.begin(), first_.end(),
                            (hash & ~kFileBit) | (file ? kFileBit : 0));
}

}  // namespace vt::package
