// Writing one entry's data to disk under the unpacked-bytes cap.
#include <fcntl.h>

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
  return writeEntryInto(std::move(*out), data, written);
}

Result<int64_t> writeEntryInto(fs::File out, Reader& data, int64_t written) {
  // One byte past the cap is enough to know the package is too big.
  auto copied = CopyAtMost(data, maxUnpackedBytes + 1 - written,
                           [&](const char* bytes, size_t n) { return out.Write(bytes, n); });
  // Start writing the file back now, while the rest is unpacked, so that
  // the flush before the theme is published finds little left to do. Only
  // a hint: that flush is what counts.
  if (copied.ok() && *copied > 0) ::sync_file_range(out.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  Error close_err = out.Close();
  if (!copied.ok())
    return Error::Wrap("写入 " + path::Base(out.path()) + " 失败: ", copied.error());
  if (!close_err.ok()) return close_err;

  written += *copied;
  if (written > maxUnpackedBytes) {
    return Error::New(
        Sprintf("主题包解压后超过上限（%lld MB）", static_cast<long long>(maxUnpackedBytes >> 20)));
  }
  return written;
}

}  // namespace vt::package
