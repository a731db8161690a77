// A theme's manifest (theme.json), the rules a theme name and an overlay path
// must pass, the layout rule for a theme's www tree, and Info, one row of the
// theme catalogue. Nothing here writes; every call reads the file system
// afresh. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vt::theme {

// The bounds of a manifest. theme.json is read only when it is no larger
// than kMaxManifestBytes (at intake and at every read of a stored theme), so
// no manifest costs more memory than that; the fields have caps of their own
// in bytes of UTF-8, and the overlay list a cap on its length.
inline constexpr int64_t kMaxManifestBytes = 64 * 1024;
inline constexpr size_t kMaxLabelBytes = 256;
inline constexpr size_t kMaxVersionBytes = 64;
inline constexpr size_t kMaxDescriptionBytes = 8 * 1024;
inline constexpr size_t kMaxRequiresOSBytes = 128;
inline constexpr size_t kMaxOverlayItems = 64;
inline constexpr size_t kMaxInjectItems = 64;

// The one base a skin may name: the router's own UI, kept live underneath.
inline constexpr char kStockBase[] = "stock";

struct Manifest {
  std::string Name;
  std::string Label;
  std::string Version;
  std::string Description;
  std::vector<std::string> Overlay;
  std::string RequiresOS;
  // A skin's: "stock" (kStockBase), else empty; and the style sheets and
  // scripts, by path under www, that a skin adds to the stock entry page.
  std::string Base;
  std::vector<std::string> Inject;
  bool Builtin = false;  // never read from the file

  // A skin restyles the stock UI instead of replacing it (skin.h).
  bool IsSkin() const { return Base == kStockBase; }

  // Label when it is not empty, else Name.
  const std::string& DisplayName() const { return Label.empty() ? Name : Label; }
  // The name rule on Name, the caps on the text fields and the overlay
  // list, then the path rule on each overlay entry; then the base and the
  // inject list (a cap, the path rule; only a skin injects).
  Error Validate() const;
  // No control character (IsControlRune) in Label, Version, Description or
  // RequiresOS, as in names; checked when a package is installed, so that
  // themes stored before the rule still load.
  Error ValidateText() const;
};

// The label of the stock UI's row (kOfficial).
inline constexpr char kStockLabel[] = "设备原始主题";

struct Info {
  std::string Name;
  std::string Label;
  std::string Version;  // omitted from JSON when empty
  bool Builtin = false;
  std::vector<std::string> Overlay;  // omitted when empty
  bool HasMenu = false;
  bool Current = false;
  int64_t Bytes = 0;     // omitted when zero
  std::string Requires;  // "requires_os"; omitted when empty
  std::string Base;      // "base": kStockBase for a skin; omitted when empty
  // Not in ToJson's record: the daemon's catalogue adds them for its page.
  std::string Description;
  // The overlay items a switch lays: the manifest's (or the defaults) that
  // the theme ships, outside static and index.html.
  std::vector<std::string> Lays;
};

Json ToJson(const Info& info);
Json ToJson(const std::vector<Info>& rows);

// The row fields that a manifest gives, for the theme stored under `name`:
// Name, Label (DisplayName) and Version; all else at its zero value. A switch
// and an install report this much; the catalogue adds the rest.
Info BriefInfo(const std::string& name, const Manifest& m);

// Nothing when name is one safe path element that is not reserved.
Error ValidateName(std::string_view name);
// Nothing when p is a relative path that stays inside its root.
Error ValidateRelPath(std::string_view p);

// Decodes theme.json text: keys matched exactly, else regardless of letter
// case; a later duplicate wins; null leaves a field empty; a bare null
// document is an empty manifest. Not validated.
Result<Manifest> ParseManifest(std::string_view text);
// The regular file at file, read whole when it holds at most cap bytes; a
// larger or growing file is refused after cap + 1 bytes, never read whole,
// and one that is not regular unread (opened without blocking).
Result<std::string> ReadCappedFile(const std::string& file, int64_t cap);
// theme.json in dir, read (refused unread when it is not a regular file of
// at most kMaxManifestBytes), decoded and validated.
Result<Manifest> LoadManifest(const std::string& dir);
// Nothing when dir holds www/index.html (not a directory) and www/static (a
// directory), links followed.
Error ValidateLayout(const std::string& dir);

}  // namespace vt::theme
