// measure and extract for gzip-compressed tar packages.
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "package/containers.h"
#include "package/entry.h"
#include "package/gzip_pipe.h"
#include "package/gzip_reader.h"
#include "package/tar_reader.h"
#include "package/tar_split.h"

namespace vt::package {

namespace {

constexpr char kReadGzipFailed[] = "读取 gzip 失败: ";
constexpr char kReadTarFailed[] = "读取 tar 失败: ";
// Each half's pipe buffers, so that the two pipes take what one does.
constexpr size_t kHalfBuffer = GzipPipe::kBufferSize / 2;

// Pax global headers describe the archive, not an entry.
bool isGlobalHeader(const TarHeader& h) { return h.typeflag == 'g'; }

// The restart-point finder for the package in `file`, from its size and
// the length its last member's trailer declares.
std::optional<RestartFinder> finderFor(fs::File& file) {
  auto st = file.Stat();
  if (!st.ok() || st->st_size < 8) return std::nullopt;
  unsigned char tail[4];
  ssize_t got;
  do {
    got = ::pread(file.fd(), tail, sizeof tail, st->st_size - 4);
  } while (got < 0 && errno == EINTR);
  if (got != sizeof tail) return std::nullopt;
  const uint32_t last_size = uint32_t{tail[0]} | uint32_t{tail[1]} << 8 | uint32_t{tail[2]} << 16 |
                             uint32_t{tail[3]} << 24;
  return std::optional<RestartFinder>(std::in_place, st->st_size, last_size);
}

// Writes the entries `tar` gives into `staging`, after entries that wrote
// `written` bytes. Gives up, with an error no one reports, once `stop` is
// set.
Error writeEntries(TarReader& tar, const std::string& staging, int64_t written,
                   const std::atomic<bool>* stop) {
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return Error::New("stopped");
    auto next = tar.Next();
    if (!next.ok()) return Error::Wrap(kReadTarFailed, next.error());
    if (!*next) return {};
    const TarHeader& header = **next;
    if (isGlobalHeader(header)) continue;
    Error err = checkTarEntry(header);
    if (!err.ok()) return err;
    auto rel = sanitizeRel(header.name);
    if (!rel.ok() && rel.error().Is(errSkipEntry)) continue;
    if (!rel.ok()) return rel.error();
    auto target = under(staging, *rel);
    if (!target.ok()) return target.error();

    // Old-style entries ('\0' with a trailing slash) are directories too.
    if (tarEntryKind(header) == EntryKind::kDirectory) {
      err = fs::MkdirAll(*target, 0755);
      if (!err.ok()) return err;
      continue;
    }
    auto total = writeEntry(*target, tar, written);
    if (!total.ok()) return total.error();
    written = *total;
  }
}

Error extractWhole(fs::File& file, const std::string& staging) {
  auto gz = GzipReader::Open(file);
  if (!gz.ok()) return Error::Wrap(kReadGzipFailed, gz.error());
  GzipPipe pipe(std::move(*gz));
  TarReader tar(pipe);
  return writeEntries(tar, staging, 0, nullptr);
}

// The two halves at once, the second on a thread of its own. The outcome is
// that of unpacking in order: the halves write no file the other names,
// the second starts from the bytes the first half's entries write, and the
// error reported is the first half's when it has one. So the first half
// runs to its end even when the second fails, and the second stops when
// the first fails.
Error extractSplit(fs::File& file, const std::string& staging, const TarSplitPlan& plan) {
  std::atomic<bool> first_failed{false};
  const GzipReader::Split first_split{&plan.point, plan.at, nullptr};
  const GzipReader::Split second_split{&plan.point, plan.at, &first_failed};
  auto first = GzipReader::OpenFirstHalf(file, first_split);
  if (!first.ok()) return Error::Wrap(kReadGzipFailed, first.error());
  auto second = GzipReader::OpenSecondHalf(file, second_split);
  if (!second.ok()) return extractWhole(file, staging);

  Error second_err;
  std::optional<uint32_t> second_overlap;
  std::thread helper;
  try {
    helper = std::thread([&, gz = std::move(*second)]() mutable {
      GzipPipe pipe(std::move(gz), kHalfBuffer);
      TarReader tar(pipe);
      second_err = writeEntries(tar, staging, plan.written_before, &first_failed);
      second_overlap = pipe.Stop().OverlapCrc();
    });
  } catch (const std::system_error&) {
    return extractWhole(file, staging);
  }
  Error first_err;
  std::optional<uint32_t> first_overlap;
  {
    GzipPipe pipe(std::move(*first), kHalfBuffer);
    TarReader tar(pipe);
    first_err = writeEntries(tar, staging, 0, nullptr);
    if (!first_err.ok()) first_failed.store(true);
    first_overlap = pipe.Stop().OverlapCrc();
  }
  helper.join();
  if (!first_err.ok()) return first_err;
  if (!second_err.ok()) return second_err;
  // Both inflated the bytes between the point and the second half's start;
  // the first half's entries were read from its copy.
  if (!first_overlap || first_overlap != second_overlap) {
    return Error::Wrap(kReadTarFailed, Error::New("gzip: incorrect data check"));
  }
  return {};
}

}  // namespace

Result<PackageSize> measureTarGz(fs::File& file) {
  std::optional<RestartFinder> finder = finderFor(file);
  auto gz = GzipReader::Open(file, finder ? &*finder : nullptr);
  if (!gz.ok()) return Error::Wrap(kReadGzipFailed, gz.error());
  TarSplitPlanner planner;
  PackageSize size;
  {
    GzipPipe pipe(std::move(*gz));
    TarReader tar(pipe);
    for (;;) {
      auto header = tar.Next();
      if (!header.ok()) return Error::Wrap(kReadTarFailed, header.error());
      if (!*header) break;
      if (finder) planner.Add(**header, tar.GroupStart(), finder->Found());
      if (isGlobalHeader(**header)) continue;
      Error err = checkTarEntry(**header);
      if (!err.ok()) return err;
      size.entries++;
      size.total = addSize(size.total, static_cast<uint64_t>((*header)->size));
      // Refused whatever follows; the rest of the stream is never inflated.
      if (pastLimits(size)) return size;
    }
  }
  if (auto at = planner.At()) {
    size.split = std::make_shared<const TarSplitPlan>(
        TarSplitPlan{finder->point(), *at, planner.WrittenBefore()});
  }
  return size;
}

Error extractTarGz(fs::File& file, const std::string& staging, const TarSplitPlan* split) {
  if (split) return extractSplit(file, staging, *split);
  return extractWhole(file, staging);
}

}  // namespace vt::package
