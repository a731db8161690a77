// Writing one entry's data to disk under the unpacked-bytes cap.
#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "package/entry.h"
#include "package/package.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::package {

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

}  // namespace vt::package
