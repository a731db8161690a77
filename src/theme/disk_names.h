// Every name the engine gives to things on disk, spelled once: the entries of
// the theme store, the layout of a theme, and the names the engine adds to the
// router's web root, each with who creates it and who removes it. KindOfName
// tells the engine's own names from everything else; the catalogue, the
// tests' leftover check and the recovery of an interrupted change go by it.
// Constants and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::theme {

// ---- The theme store (ThemeRoot) --------------------------------------------

// The stock backup, a whole copy of the web root. Made by apply on the first
// switch ever (copied under kOfficialStagingPrefix, then renamed); never
// removed.
inline constexpr char kOfficial[] = "official";
// Link to the directory of the theme switched in. Written by writeActive
// (apply, Ensure); removed by restore once the stock UI is back.
inline constexpr char kActive[] = "active";
// State file: the enabled theme's name. Written by apply; removed by restore
// when it disables the add-on.
inline constexpr char kEnabled[] = "enabled";
// State file: the theme chosen last. Written by apply; removed by Remove when
// it removes that theme.
inline constexpr char kLast[] = "last";
// The store lock's file. Created by StoreLock on the first locked operation
// on an existing store; never removed.
inline constexpr char kLockFile[] = ".lock";

// Scratch names in the store: a prefix and a random suffix, so that
// concurrent operations never share one. No theme name begins with a dot.
//
// The web root's copy on the first switch. Made by apply; renamed to
// kOfficial when whole, removed when the copy fails.
inline constexpr char kOfficialStagingPrefix[] = ".official-";
// The uploaded package file. Made by Install; removed by Install on every
// exit.
inline constexpr char kUploadPrefix[] = ".upload-";
// The unpacked package. Made by Install; renamed into place as the theme
// (its package root, when that is the staging directory itself), else
// removed by Install on every exit.
inline constexpr char kInstallPrefix[] = ".install-";
// Holds a theme being replaced, as kReplacedTheme. Made by Install when it
// replaces a theme; removed by Install on every exit, except when the old
// version could not be put back (the log names where it stays).
inline constexpr char kReplacedPrefix[] = ".replaced-";
inline constexpr char kReplacedTheme[] = "theme";
// A state file's temporary: "." + the state file's name + this. Made by
// writeState; renamed over the state file, or removed when the write fails.
inline constexpr char kStateTempInfix[] = ".tmp-";
// ".enabled.tmp-" for "enabled".
std::string StateTempPrefix(std::string_view state_file);

// ---- A theme directory, and the root of a package ---------------------------

// The manifest. Comes with the package; goes with its theme.
inline constexpr char kManifestFile[] = "theme.json";
// The theme's own web tree, with a kIndexFile and a kStaticDir.
inline constexpr char kThemeWww[] = "www";
// Under kThemeWww: a theme that carries it has its own menu (has_menu).
inline constexpr char kMenuFile[] = "json/menu.json";

// ---- The router's web root (WebRoot) ----------------------------------------

// The live entry page and static tree: the firmware's, replaced by swapIn and
// by restore. A theme's kThemeWww holds the same two.
inline constexpr char kIndexFile[] = "index.html";
inline constexpr char kStaticDir[] = "static";
// Overlay items of a theme whose manifest names none.
inline const std::vector<std::string> defaultOverlays = {kMenuFile, "json/menu-i18n.json"};
// Entries of the live static directory that belong to the firmware and
// survive every switch.
inline const std::vector<std::string> firmwareOwned = {"appmarket"};

// After kIndexFile and kStaticDir: the previous live ones while a switch is
// being verified. Made by swapIn; removed by apply after a healthy probe and
// by swapIn at its start; swapBack moves them back.
inline constexpr char kRollbackSuffix[] = ".rollback";
// After kIndexFile and kStaticDir: the themed ones moved aside while the
// stock UI is restored. Made by restore; removed by restore at its start and
// after success; its undo moves them back.
inline constexpr char kFailedSuffix[] = ".failed";
// After an overlay item: the live item as it was before a switch replaced
// it. Made by swapIn; removed by apply after a healthy probe and by restore;
// swapBack moves it back.
inline constexpr char kPrevSuffix[] = ".theme-prev";
// After an overlay item: a name from an older layout, which kept the live
// item's original beside it under this name before kPrevSuffix took over.
// Nothing in this code base has ever made it (not since its first commit);
// restore still removes it for every overlay item, so a web root left by that
// layout comes back clean.
inline constexpr char kOrigSuffix[] = ".theme-orig";

// ---- Telling the engine's names apart ---------------------------------------

enum class Place { kStore, kWebRoot };

enum class NameKind {
  kOther,     // a theme, or whatever the owner or the firmware put there
  kReserved,  // kOfficial, kActive: the engine's own entries, never a theme
  kState,     // kEnabled, kLast, kLockFile
  kScratch,   // lives only while one operation runs: staging, rollback, temporary
};

// What `name` (one path element, directly under the store, or anywhere under
// the web root) is to the engine. A name the engine made for itself is any
// kind but kOther.
NameKind KindOfName(Place place, std::string_view name);

}  // namespace vt::theme
