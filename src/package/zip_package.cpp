// measure and extract for ZIP packages.
#include "package/containers.h"
#include "package/entry.h"
#include "package/zip_reader.h"

namespace vt::package {

namespace {

constexpr char kReadZipFailed[] = "读取 zip 失败: ";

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
  }
}

Error extractZip(fs::File& file, const std::string& staging) {
  auto zip = openZip(file);
  if (!zip.ok()) return zip.error();
  int64_t written = 0;
  for (;;) {
    auto more = (*zip)->Next();
    if (!more.ok()) return Error::Wrap(kReadZipFailed, more.error());
    if (!*more) return {};
    const ZipEntry& entry = (*zip)->entry();
    Error err = checkZipEntry(entry);
    if (!err.ok()) return err;
    auto rel = sanitizeRel(entry.name);
    if (!rel.ok() && rel.error().Is(errSkipEntry)) continue;
    if (!rel.ok()) return rel.error();
    auto target = under(staging, *rel);
    if (!target.ok()) return target.error();

    if (zipEntryKind(entry) == EntryKind::kDirectory) {
      err = fs::MkdirAll(*target, 0755);
      if (!err.ok()) return err;
      continue;
    }
    auto data = (*zip)->OpenData();
    if (!data.ok()) return Error::Wrap("解压 " + *rel + " 失败: ", data.error());
    auto total = writeEntry(*target, **data, written);
    data->reset();  // closes the entry; a checksum it reports now is moot
    if (!total.ok()) return total.error();
    written = *total;
  }
}

}  // namespace vt::package
