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
// switch ever (copied under kStockBackupStagingPrefix, then renamed); replaced
// the same way when a change or ensure finds a new stock UI that the
// firmware put in the web root (stock_ui.h), the previous one kept as
// kStockBackupAside until the new one is in place; never removed.
inline constexpr char kOfficial[] = "official";
// Link to the directory of the live theme. Written by writeActive
// (apply, Ensure); removed by restore once the stock UI is back.
inline constexpr char kActive[] = "active";
// State file: the chosen theme's name. Written by apply; removed by restore
// when it disables the add-on.
inline constexpr char kEnabled[] = "enabled";
// State file: the last theme, which enable brings back. Written by apply; removed by Remove when
// it removes that theme.
inline constexpr char kLast[] = "last";
// The store lock's file. Created by StoreLock on the first locked operation
// on an existing store; never removed.
inline constexpr char kLockFile[] = ".lock";
// The intent record: what a change of the web root or the store is about to
// do (an Intent, JSON), beside the lock whose holder writes it. Written
// whole through a temporary (StateTempPrefix) before a switch, a restore, the
// replacing step of an install or a remove changes anything, rewritten once
// when a switch or restore commits; removed when the change is finished or
// undone, by the operation itself or by the recovery of the next one.
inline constexpr char kIntentFile[] = ".intent";
// The trial record: a theme applied on trial, the state to put back and
// the deadline (a Trial, JSON; trial.h). Written whole through a temporary
// (StateTempPrefix) by a trial switch before it begins, and again when it
// has switched, and by a revert before it begins; removed by confirm, by the
// end of a revert, and by the recovery when the trial it names no longer
// runs (another theme was chosen, the add-on was turned off).
inline constexpr char kTrialFile[] = ".trial";
// Beside the trial record: the live copies of the overlay items a trial
// switch replaces, at their paths relative to the web root, as they were
// before the first trial of a chain. Filled by a trial switch before it
// begins; put back by the end of a revert; removed with the record, and by
// the recovery when there is no record.
inline constexpr char kTrialWebDir[] = ".trial-web";

// The overlay record: the overlay items that switches have laid over the
// stock web root since the stock UI was last put back (JSON, an array of
// items), so that a restore puts back and removes those and nothing else. An
// empty record is written with the first stock backup (before the backup is
// renamed into place); each committed switch adds the items it laid, each
// committed restore empties it. Written whole through a temporary
// (StateTempPrefix) and flushed. Never removed. A store whose backup is
// older than the record has none until its first switch; until then, or
// when the record does not read back, a restore takes the overlay items of
// every stored theme (overlayUnion), as stores before the record did.
inline constexpr char kLaidFile[] = ".laid";
// What the last committed switch laid: the UiDigest (tree_walk.h) of the web
// root's entry page and static tree, one line "<entry> <static>", so that a
// web root holding a theme as it was switched in (an older version of it, a
// composed one) is never taken for a new stock UI. Written by the finish of
// a switch through a temporary (StateTempPrefix); removed by the finish of a
// restore.
inline constexpr char kWebDigestFile[] = ".web-digest";
// The UiDigest of the stock backup, as kWebDigestFile: a cache, so that
// telling a web root from the backup reads only the web root. Written when a
// backup is taken or replaced, and from the backup when it is missing;
// removed before the backup is replaced, so it never names another backup.
inline constexpr char kStockDigestFile[] = ".stock-digest";

// Scratch names in the store: a prefix and a random suffix, so that
// concurrent operations never share one. No theme name begins with a dot.
//
// The web root's copy on the first switch. Made by apply; renamed to
// kOfficial when whole, removed when the copy fails.
inline constexpr char kStockBackupStagingPrefix[] = ".official-";
// The previous stock backup while a new one replaces it. Made by renaming
// kOfficial aside once the new copy is whole and flushed; removed once the
// new one is renamed into place. The recovery, before any other, renames it
// back when kOfficial is missing and removes it otherwise.
inline constexpr char kStockBackupAside[] = ".official-prev";
// The uploaded package file. Made by Install; removed by Install on every
// exit.
inline constexpr char kUploadPrefix[] = ".upload-";
// The unpacked package. Made by Install; renamed into place as the theme
// (its package root, when that is the staging directory itself), else
// removed by Install on every exit.
inline constexpr char kInstallPrefix[] = ".install-";
// kUploadPrefix and kInstallPrefix are made without the store lock, so each
// holds a lock of its own (a StagingEntry) while its install runs; recovery
// removes only those whose lock it can take. The other scratch names of the
// store are made and removed under the store lock, so recovery, which holds
// it, removes any it finds.
//
// Holds a theme being replaced, as kReplacedTheme. Made by Install when it
// replaces a theme (named in the intent record); removed by Install on every
// exit, except when the old version could not be put back (the log names
// where it stays, and the next recovery puts it back).
inline constexpr char kReplacedPrefix[] = ".replaced-";
inline constexpr char kReplacedTheme[] = "theme";
// A theme being removed: Remove renames the theme's directory to this
// (named in the intent record) and then deletes it, so a theme is never
// left half deleted under its own name.
inline constexpr char kRemovedPrefix[] = ".removed-";
// A state file's or the intent record's temporary: the file's name, hidden
// by a leading "." when it is not, + this. Made by writeState and
// writeIntent; renamed over the file, or removed when the write fails.
inline constexpr char kStateTempInfix[] = ".tmp-";
// ".enabled.tmp-" for "enabled", ".intent.tmp-" for ".intent".
std::string StateTempPrefix(std::string_view state_file);

// ---- A theme directory, and the root of a package ---------------------------

// The manifest. Comes with the package; goes with its theme.
inline constexpr char kManifestFile[] = "theme.json";
// The theme's own web tree, with a kIndexFile and a kStaticDir.
inline constexpr char kThemeWww[] = "www";
// Under kThemeWww: a theme that carries it has its own menu (has_menu).
inline constexpr char kMenuFile[] = "json/menu.json";

// The theme's thumbnail for the catalogue, beside the manifest: at most one
// of each kind, checked by Install (thumbnail.h). Comes with the package;
// goes with its theme.
inline constexpr char kThumbnailPng[] = "preview.png";
inline constexpr char kThumbnailJpg[] = "preview.jpg";
inline constexpr char kThumbnailWebp[] = "preview.webp";

// ---- The router's web root (WebRoot) ----------------------------------------

// The live entry page and static tree: the firmware's, replaced by a switch
// and by restore. A theme's kThemeWww holds the same two.
inline constexpr char kIndexFile[] = "index.html";
inline constexpr char kStaticDir[] = "static";
// Overlay items of a theme whose manifest names none.
inline const std::vector<std::string> defaultOverlays = {kMenuFile, "json/menu-i18n.json"};
// Entries of the live static directory that belong to the firmware and
// survive every switch.
inline const std::vector<std::string> firmwareOwned = {"appmarket"};

// Every name below is listed in the intent record of the change that makes
// it, and only a change (or the recovery of one) removes it.
//
// After kIndexFile, kStaticDir or an overlay item: the new entry, prepared
// whole beside the live one before it is renamed into place. Made by a
// switch (from the theme) and by restore (from the stock backup); renamed to
// the live name, or removed by the undo.
inline constexpr char kIncomingSuffix[] = ".incoming";
// After kIndexFile and kStaticDir: the previous live ones while a switch is
// being verified. Made by a switch (renamed from the live name); removed
// after a healthy probe; the undo renames them back.
inline constexpr char kRollbackSuffix[] = ".rollback";
// After kIndexFile and kStaticDir: the themed ones moved aside while the
// stock UI is restored. Made by restore; removed after success; the undo
// renames them back.
inline constexpr char kFailedSuffix[] = ".failed";
// After an overlay item: the live item as it was before a switch or a
// restore replaced or removed it. Made by both (renamed from the live name);
// removed when they commit; the undo renames it back. restore also removes
// one it finds beside an item before it starts (left by a killed change).
inline constexpr char kPrevSuffix[] = ".theme-prev";

// ---- Telling the engine's names apart ---------------------------------------

enum class Place { kStore, kWebRoot };

enum class NameKind {
  kOther,     // a theme, or whatever the owner or the firmware put there
  kReserved,  // kOfficial, kActive: the engine's own entries, never a theme
  kState,     // kEnabled, kLast, kLockFile, kIntentFile, kLaidFile, kTrialFile, the digests
  kScratch,   // lives only while one operation runs: staging, rollback, temporary
};

// What `name` (one path element, directly under the store, or anywhere under
// the web root) is to the engine. A name the engine made for itself is any
// kind but kOther.
NameKind KindOfName(Place place, std::string_view name);
// Some element of rel, a "/"-separated path in the web root, is a scratch
// name: a path a theme may not lay an overlay item on.
bool InWebScratch(std::string_view rel);

}  // namespace vt::theme
