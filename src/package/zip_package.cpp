// measure and extract for ZIP packages.
#include <fcntl.h>

#include <memory>
#include <vector>

#include "package/containers.h"
#include "package/entry.h"
#include "package/entry_pool.h"
#include "package/zip_reader.h"

namespace vt::package {

namespace {

constexpr char kReadZipFailed[] = "读取 zip 失败: ";
// Memory for decompressing entries whole: with two threads an entry up to
// 128 KiB (compressed and not), 512 KiB in all; with more threads less, so
// that their own buffers and these stay within what two threads take (four
// threads: 32 KiB, 256 KiB in all). Larger entries are streamed. Half what
// it was, which kept the daemon's peak within 4 MiB only now and then.
constexpr size_t kWholeEntryBudget = 512 << 10;

// The archive in `file`, whose size is taken from the open file.
Result<std::unique_ptr<ZipArchive>> openZip(fs::File& file) {
  auto st = file.Stat();
  if (!st.ok()) return st.error();
  auto zip = ZipArchive::Open(file, st->st_size);
  if (!zip.ok()) return Error::Wrap(kReadZipFailed, zip.error());
  return zip;
}

}  // namespace

Result<PackageSize> measureZip(fs::File& file) {
  auto zip = openZip(file);
  if (!zip.ok()) return zip.error();
  PackageSize size;
  for (;;) {
    auto more = (*zip)->Next();
    if (!more.ok()) return Error::Wrap(kReadZipFailed, more.error());
    if (!*more) return size;
    const ZipEntry& entry = (*zip)->entry();
    Error err = checkZipEntry(entry);
    if (!err.ok()) return err;
    size.entries++;
    size.total = addSize(size.total, entry.uncompressed_size);
    if (pastLimits(size)) return size;
  }
}

// The caller walks the central directory and does every check in archive
// order; the entries' data are decompressed and written on an EntryPool,
// each thread reading through an archive of its own over the same file. An
// entry's running total is known in advance: every entry before it that
// did not fail wrote exactly the size its record declares.
Error extractZip(fs::File& file, const std::string& staging) {
  auto zip = openZip(file);
  if (!zip.ok()) return zip.error();
  auto st = file.Stat();
  if (!st.ok()) return st.error();
  const int64_t size = st->st_size;

  // Each thread's own archive and buffers; they outlive the pool's threads.
  struct Worker {
    std::unique_ptr<ZipArchive> zip;
    std::unique_ptr<WholeEntryBuffers> whole;
  };
  std::vector<Worker> workers;
  EntryPool pool(EntryPool::DefaultThreads());
  workers.resize(pool.workers());
  const size_t whole_cap = kWholeEntryBudget / workers.size() / workers.size();

  int64_t written = 0;
  for (int64_t index = 0;; ++index) {
    auto more = (*zip)->Next();
    if (!more.ok()) {
      pool.Fail(index, Error::Wrap(kReadZipFailed, more.error()));
      break;
    }
    if (!*more) break;
    const ZipEntry& entry = (*zip)->entry();
    Error err = checkZipEntry(entry);
    if (!err.ok()) {
      pool.Fail(index, err);
      break;
    }
    auto rel = sanitizeRel(entry.name);
    if (!rel.ok() && rel.error().Is(errSkipEntry)) continue;
    if (!rel.ok()) {
      pool.Fail(index, rel.error());
      break;
    }
    auto target = under(staging, *rel);
    if (!target.ok()) {
      pool.Fail(index, target.error());
      break;
    }

    if (zipEntryKind(entry) == EntryKind::kDirectory) {
      if (!pool.WaitIdle()) break;
      err = fs::MkdirAll(*target, 0755);
      if (!err.ok()) {
        pool.Fail(index, err);
        break;
      }
      continue;
    }
    const unz64_file_pos pos = (*zip)->Position();
    const int64_t before = written;
    written = addSize(written, entry.uncompressed_size);
    auto job = [&, pos, before, rel = *rel, target = *target](size_t w, EntryTurn& turn) {
      Worker& mine = workers[w];
      if (!mine.zip) {
        auto opened = ZipArchive::Open(file, size);
        if (!opened.ok()) return Error::Wrap(kReadZipFailed, opened.error());
        mine.zip = std::move(*opened);
        mine.whole = std::make_unique<WholeEntryBuffers>(whole_cap);
      }
      Error seek = mine.zip->Seek(pos);
      if (!seek.ok()) return Error::Wrap(kReadZipFailed, seek);
      // writeEntry reads at most this much of the data.
      const int64_t read_cap = maxUnpackedBytes + 1 - before;
      auto data = mine.zip->OpenData(mine.whole.get(), read_cap);
      if (!data.ok()) return Error::Wrap("解压 " + rel + " 失败: ", data.error());
      Result<int64_t> total = int64_t{0};
      // Ahead of its turn an entry only makes a new file where its
      // directory already is; the pool removes it again should an entry
      // before it fail.
      auto fresh = fs::File::Open(target, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fresh.ok()) {
        turn.Made(target);
        total = writeEntryInto(std::move(*fresh), **data, before);
      } else {
        if (!turn.Wait()) return Error();
        total = writeEntry(target, **data, before);
      }
      data->reset();  // closes the entry; a checksum it reports now is moot
      if (!total.ok()) return total.error();
      return Error();
    };
    if (!pool.Submit(index, *target, std::move(job))) break;
  }
  return pool.Finish();
}

}  // namespace vt::package
