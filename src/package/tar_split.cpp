#include "package/tar_split.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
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
    if (kept(h, true) || (self && file && kept(h, false))) refused_ = true;
  });
}

std::optional<int64_t> TarSplitPlanner::At() const {
  if (refused_ || at_ < 0) return std::nullopt;
  return at_;
}

void TarSplitPlanner::keep(uint64_t hash, bool file) {
  if (first_.size() == first_.capacity() && !first_.empty()) {
    std::sort(first_.begin(), first_.end());
    first_.erase(std::unique(first_.begin(), first_.end()), first_.end());
    if (first_.size() >= static_cast<size_t>(maxEntries)) {
      refused_ = true;
      first_ = {};
      return;
    }
  }
  first_.push_back((hash & ~kFileBit) | (file ? kFileBit : 0));
}

bool TarSplitPlanner::kept(uint64_t hash, bool file) const {
  return std::binary_search(first_.begin(), first_.end(),
                            (hash & ~kFileBit) | (file ? kFileBit : 0));
}

namespace {

// What tells one package file from another while it is installed.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  unsigned char tail[8] = {};

  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec && std::memcmp(tail, o.tail, sizeof tail) == 0;
  }
};

std::optional<FileId> identify(const fs::File& file) {
  struct stat st;
  if (::fstat(file.fd(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof FileId::tail)) {
    return std::nullopt;
  }
  FileId id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  ssize_t got;
  do {
    got = ::pread(file.fd(), id.tail, sizeof id.tail, st.st_size - off_t{sizeof id.tail});
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof id.tail)) return std::nullopt;
  return id;
}

constexpr size_t kKeptPlans = 2;

std::mutex plans_mu;
std::deque<std::pair<FileId, TarSplitPlan>> plans;

}  // namespace

void KeepSplitPlan(const fs::File& file, TarSplitPlan plan) {
  auto id = identify(file);
  if (!id) return;
  std::lock_guard<std::mutex> lock(plans_mu);
  std::erase_if(plans, [&](const auto& p) { return p.first == *id; });
  if (plans.size() == kKeptPlans) plans.pop_front();
  plans.emplace_back(*id, std::move(plan));
}

std::optional<TarSplitPlan> TakeSplitPlan(const fs::File& file) {
  auto id = identify(file);
  if (!id) return std::nullopt;
  std::lock_guard<std::mutex> lock(plans_mu);
  for (auto it = plans.begin(); it != plans.end(); ++it) {
    if (it->first == *id) {
      TarSplitPlan plan = std::move(it->second);
      plans.erase(it);
      return plan;
    }
  }
  return std::nullopt;
}

}  // namespace vt::package
