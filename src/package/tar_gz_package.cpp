// measure and extract for gzip-compressed tar packages.
#include "package/containers.h"
#include "package/entry.h"
#include "package/gzip_pipe.h"
#include "package/gzip_reader.h"
#include "package/tar_reader.h"

namespace vt::package {

namespace {

constexpr char kReadGzipFailed[] = "读取 gzip 失败: ";
constexpr char kReadTarFailed[] = "读取 tar 失败: ";

// Pax global headers describe the archive, not an entry.
bool isGlobalHeader(const TarHeader& h) { return h.typeflag == 'g'; }

}  // namespace

Result<PackageSize> measureTarGz(fs::File& file) {
  auto gz = GzipReader::Open(file);
  if (!gz.ok()) return Error::Wrap(kReadGzipFailed, gz.error());
  GzipPipe pipe(std::move(*gz));
  TarReader tar(pipe);
  PackageSize size;
  for (;;) {
    auto header = tar.Next();
    if (!header.ok()) return Error::Wrap(kReadTarFailed, header.error());
    if (!*header) return size;
    if (isGlobalHeader(**header)) continue;
    Error err = checkTarEntry(**header);
    if (!err.ok()) return err;
    size.entries++;
    size.total = addSize(size.total, static_cast<uint64_t>((*header)->size));
  }
}

Error extractTarGz(fs::File& file, const std::string& staging) {
  auto gz = GzipReader::Open(file);
  if (!gz.ok()) return Error::Wrap(kReadGzipFailed, gz.error());
  GzipPipe pipe(std::move(*gz));
  TarReader tar(pipe);
  int64_t written = 0;
  for (;;) {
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

}  // namespace vt::package
