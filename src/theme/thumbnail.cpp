/*
 * Checks theme previews by their first bytes against one table of kinds, for two uses that treat a
 * bad file differently: ValidateThumbnails refuses the whole package, while OpenThumbnail passes
 * on to the next kind in table order.
 */
#include "theme/thumbnail.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "theme/disk_names.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

using namespace std::string_view_literals;

constexpr size_t kMagicBytes = 12;

// The first kMagicBytes of the file, fewer when it is shorter; its offset is
// left where it was.
Result<std::string> Head(const fs::File& file) {
  std::string head(kMagicBytes, '\0');
  ssize_t got;
  do {
    got = ::pread(file.fd(), head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return PathError("read", file.path(), errno);
  // A 5-byte file gives 5 bytes here, which MagicMatches then finds too short for PNG's 8.
  head.resize(static_cast<size_t>(got));
  return head;
}

}  // namespace

const std::array<ThumbnailKind, 3> kThumbnailKinds = {{
    {kThumbnailPng, "image/png", "PNG", "\x89PNG\r\n\x1a\n"sv},
    {kThumbnailJpg, "image/jpeg", "JPEG", "\xff\xd8\xff"sv},
    {kThumbnailWebp, "image/webp", "WebP", "RIFF????WEBP"sv},
}};

bool MagicMatches(const ThumbnailKind& kind, std::string_view head) {
  if (head.size() < kind.magic.size()) return false;
  for (size_t i = 0; i < kind.magic.size(); ++i) {
    // The four "?" of WebP stand over the RIFF size field, which differs from file to file.
    if (kind.magic[i] != '?' && kind.magic[i] != head[i]) return false;
  }
  return true;
}

Error ValidateThumbnails(const std::string& dir) {
  for (const ThumbnailKind& kind : kThumbnailKinds) {
    const std::string file(kind.file);
    auto st = fs::Lstat(path::Join({dir, file}));
    if (!st.ok()) continue;
    if (!S_ISREG(st->st_mode)) return Error::New("预览图不是常规文件，已拒绝: " + file);
    if (st->st_size > kMaxThumbnailBytes) {
      // Sizes are rounded up, so a file one byte over 512 KB is reported as 513 KB and not as the
      // limit itself.
      return Error::New(Sprintf("预览图过大，已拒绝: %s（%lld KB，上限 %lld KB）", file.c_str(),
                                static_cast<long long>((st->st_size + 1023) / 1024),
                                static_cast<long long>(kMaxThumbnailBytes / 1024)));
    }
    auto opened = fs::File::Open(path::Join({dir, file}), O_RDONLY | O_NOFOLLOW);
    if (!opened.ok()) return Error::Wrap("读取预览图失败: ", opened.error());
    auto head = Head(*opened);
    if (!head.ok()) return Error::Wrap("读取预览图失败: ", head.error());
    if (!MagicMatches(kind, *head)) {
      return Error::New("预览图内容与扩展名不符，已拒绝: " + file + "（不是 " +
                        std::string(kind.format) + " 图片）");
    }
  }
  return {};
}

Result<Thumbnail> OpenThumbnail(const std::string& store, const std::string& theme) {
  for (const ThumbnailKind& kind : kThumbnailKinds) {
    auto file = fs::OpenBeneath(store, theme + "/" + std::string(kind.file));
    if (!file.ok()) continue;
    auto st = file->Stat();
    auto head = Head(*file);
    // A file that breaks the rules does not hide a good one of a later kind.
    if (!st.ok() || st->st_size > kMaxThumbnailBytes || !head.ok() || !MagicMatches(kind, *head)) {
      continue;
    }
    return Thumbnail{std::move(*file), &kind, static_cast<int64_t>(st->st_size)};
  }
  return Error::New("主题没有预览图: " + theme);
}

}  // namespace vt::theme
