// Recognising a package, choosing the container's reader, and writing one
// entry's data to disk under the unpacked-bytes cap.
#include "theme/package.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "theme/package_formats.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// Shared by measure and extract, so both refuse an unknown format in the same words.
Error unsupported(const PackageFormat& format) {
  return Error::New("不支持的主题包格式: " + format.String());
}

}  // namespace

// Adds without overflow by sticking at the int64_t maximum, which is above every cap, so a huge
// declared size still reads as too big. total must not be negative, or kMax - total would itself
// overflow. With total = kMax - 5 and n = 10, 10 > 5 gives kMax.
int64_t addSize(int64_t total, uint64_t n) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (n > static_cast<uint64_t>(kMax - total)) return kMax;
  return total + static_cast<int64_t>(n);
}

Result<PackageFormat> sniffFormat(const std::string& path) {
  auto file = fs::File::Open(path, O_RDONLY);
  if (!file.ok()) return file.error();
  unsigned char head[4];
  size_t have = 0;
  // A read may return fewer bytes than asked for, hence the loop. All four bytes are required
  // although two decide the format, and a read error gives the same message as a short file.
  while (have < sizeof head) {
    auto got = file->Read(head + have, sizeof head - have);
    if (!got.ok() || *got == 0) return Error::New("无法识别主题包格式（内容过短）");
    have += *got;
  }
  if (head[0] == 0x50 && head[1] == 0x4B) return PackageFormat::Zip();
  if (head[0] == 0x1F && head[1] == 0x8B) return PackageFormat::TarGz();
  return Error::New("无法识别主题包格式：需要 zip 或 tar.gz（.vtheme）");
}

// Formats compare as exact text, so one built from "ZIP" matches neither branch. The file is
// opened first, so a missing file is reported before an unsupported format.
Result<PackageSize> measure(const std::string& path, const PackageFormat& format) {
  auto file = fs::File::Open(path, O_RDONLY);
  if (!file.ok()) return file.error();
  if (format == PackageFormat::Zip()) return measureZip(*file);
  if (format == PackageFormat::TarGz()) return measureTarGz(*file);
  return unsupported(format);
}

Error extract(const std::string& path, const PackageFormat& format, const std::string& staging) {
  auto file = fs::File::Open(path, O_RDONLY);
  if (!file.ok()) return file.error();
  if (format == PackageFormat::Zip()) return extractZip(*file, staging);
  if (format == PackageFormat::TarGz()) return extractTarGz(*file, staging);
  return unsupported(format);
}

// The caller passes the total returned for one entry into the next call. With written = 268435450,
// limit is 7: an entry of 6 bytes just fits, while a seventh byte brings the total to 268435457
// and the entry is refused. A target written twice is truncated, but both writes count.
Result<int64_t> writeEntry(const std::string& target, Reader& data, int64_t written) {
  Error err = fs::MkdirAll(path::Dir(target), 0755);
  if (!err.ok()) return err;
  auto out = fs::File::Open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!out.ok()) return out.error();

  // One byte past the cap is enough to know the package is too big.
  const int64_t limit = maxUnpackedBytes + 1 - written;
  static constexpr size_t kBuf = 64 * 1024;
  std::vector<char> buf(kBuf);
  int64_t copied = 0;
  Error copy_err;
  while (copied < limit) {
    // The loop condition keeps this above zero, so a read of 0 bytes can be taken as the end of
    // the data.
    size_t want = static_cast<size_t>(std::min<int64_t>(limit - copied, kBuf));
    auto got = data.Read(buf.data(), want);
    if (!got.ok()) {
      copy_err = got.error();
      break;
    }
    if (*got == 0) break;
    copy_err = out->Write(buf.data(), *got);
    if (!copy_err.ok()) break;
    copied += static_cast<int64_t>(*got);
  }
  // Closed on the failure path too, and before either error is looked at. The copy error is
  // reported first, being the earlier one; a close error still matters, since a failed write may
  // show up only there.
  Error close_err = out->Close();
  if (!copy_err.ok()) return Error::Wrap("写入 " + path::Base(target) + " 失败: ", copy_err);
  if (!close_err.ok()) return close_err;

  written += copied;
  if (written > maxUnpackedBytes) {
    return Error::New(
        Sprintf("主题包解压后超过上限（%lld MB）", static_cast<long long>(maxUnpackedBytes >> 20)));
  }
  return written;
}

}  // namespace vt::theme
