// A theme's thumbnail: preview.png, preview.jpg or preview.webp beside its
// manifest, at most kMaxThumbnailBytes, whose first bytes are those of the
// image format its suffix names. Install refuses a package whose thumbnail
// breaks these rules; the daemon serves the first of the kinds, in the order
// of kThumbnailKinds, that keeps them. Constants and functions of the file
// system only; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/fs.h"
#include "util/result.h"

namespace vt::theme {

inline constexpr int64_t kMaxThumbnailBytes = 512 * 1024;

struct ThumbnailKind {
  std::string_view file;          // the name beside theme.json
  std::string_view content_type;  // as served
  std::string_view format;        // for messages: "PNG"
  std::string_view magic;         // the file's first bytes; "?" matches any byte
};

extern const std::array<ThumbnailKind, 3> kThumbnailKinds;

// Whether the file's first bytes are those of the kind's format.
bool MagicMatches(const ThumbnailKind& kind, std::string_view head);

// Nothing when every thumbnail in dir (a package root) keeps the rules, else
// the refusal for the first that does not.
Error ValidateThumbnails(const std::string& dir);

// An open thumbnail, checked as Install checks it, ready to be read whole.
struct Thumbnail {
  fs::File file;
  const ThumbnailKind* kind = nullptr;
  int64_t size = 0;
};

// The thumbnail of the theme directory `theme` below `store` (no link
// followed on the way), or an error when it has none that keeps the rules.
Result<Thumbnail> OpenThumbnail(const std::string& store, const std::string& theme);

}  // namespace vt::theme
