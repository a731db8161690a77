// WebChange replaces entries of the router's web root (index.html, the static
// tree, overlay items) so that a change can always be finished or undone: the
// new entries are prepared whole under kIncomingSuffix names beside the live
// ones, then each live entry is renamed aside and its new one into place, so
// the live UI is short of an entry only between two renames. The intent
// record names every entry before anything is made, and is rewritten once
// when the caller commits. The undo puts back exactly what was moved aside
// and takes out only what the change put in place.
//
// Used by apply and restore, and by the recovery of a change whose process
// died; always under the store lock, from one thread. It knows the store
// (for the record and the sources) and the web root, and reaches the router
// only through the RouterPort in ChangeEnv; never the engine.
#pragma once

#include <stdarg.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "theme/intent.h"
#include "theme/router_port.h"
#include "theme/store.h"
#include "util/fs_dir.h"

namespace vt::theme {

// Where a change happens and what it may ask of the router: the store, the
// web root, the router (for the web server's reload) and the log. The engine
// makes one from its roots, router and log for each change.
struct ChangeEnv {
  Store store;
  std::string web_root;
  std::shared_ptr<RouterPort> router;
  std::function<void(const std::string& line)> log;  // optional

  void logf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Reload for the web root an undo has put back; a failure is logged.
  void reloadAfterUndo() const;
};

// Formats one line and hands it to log; nothing when log is empty.
void LogTo(const std::function<void(const std::string& line)>& log, const char* format,
           va_list args);

// The step of an entry that failed, for the caller's message.
enum class WebStep {
  kMakeParent,  // creating an overlay item's parent directories
  kKeepLive,    // copying the live overlay item into the prepared one
  kFill,        // copying the new entry from its source
  kAdopt,       // carrying the firmware's entries into the new static tree
  kMoveAside,   // renaming the live entry aside
  kMoveIn,      // renaming the prepared entry into place
};
// Wraps the cause of a failed step of the entry into the caller's message.
using WebStepError = std::function<Error(const WebEntry&, WebStep, const Error&)>;

// An overlay item as the web root had it before a trial, which the change
// that ends the trial puts back with its own entries: from the saved copy
// `copy` (relative to the store root), or taken out, with the parents the
// trial made for it (`made`, outermost first), when `copy` is empty.
struct SavedItem {
  std::string item;
  std::string copy;
  std::vector<std::string> made;
};

class WebChange {
 public:
  // Plans a change of env's web root to the entries under the source of
  // `target` (its www directory, or the stock backup for a restore):
  // kStaticDir, kIndexFile, then the overlay items in order, each once. A
  // switch leaves out items the theme lacks; a restore removes those the
  // stock backup lacks. An item inside another entry is part of that entry.
  // The saved items come last and decide what lies at and below them: one
  // inside another entry is written into that entry's new tree.
  // A switch to a skin passes its inject items (Theme::inject): its static
  // tree and entry page are then composed from the stock backup.
  static WebChange Plan(ChangeEnv env, IntentOp op, const std::string& target,
                        const std::vector<std::string>& overlays,
                        const std::vector<SavedItem>& saved = {},
                        const std::optional<std::vector<std::string>>& skin_inject = {});
  // The change a record describes, for the recovery.
  WebChange(ChangeEnv env, Intent intent);

  const Intent& intent() const { return intent_; }
  const ChangeEnv& env() const { return env_; }
  // The entry's source: the path the new entry is copied from (for a
  // skin's composed entries, the stock backup's).
  std::string source(const WebEntry& entry) const;
  // The trees the new entry is made of, each copied over the one before:
  // the source, then for a skin's static tree the skin's own, when it has
  // one.
  std::vector<std::string> layers(const WebEntry& entry) const;
  // The entry is a skin's composition: its static tree or entry page.
  bool composed(const WebEntry& entry) const;
  // A skin's entry page: the stock backup's with the inject items' elements.
  Result<std::string> composedPage() const;
  // The path of a name relative to the web root.
  std::string web(const std::string& rel) const;

  // Clears what an older layout left at the change's names, then writes the
  // record. Nothing in the web root has changed when this fails.
  Error Begin();
  // Makes every new entry under its incoming name.
  Error Prepare(const WebStepError& fail) const;
  // Moves every live entry aside and every new one into place.
  Error Swap(const WebStepError& fail) const;
  // The point of no return: the new entries reach the disk, and the record
  // says the change is to be finished.
  Error Commit();
  // Removes the previous entries; the web root part of a commit. False when
  // some of it stays (the record then stays too, for the next recovery to
  // try again).
  bool Drop() const;
  // Puts the previous entries back, last entry first. A live entry is taken
  // out only when it is at its place because of the change, which `ours`
  // tells; one the change did not write stays, and its previous version goes.
  // False when something could not be put back (the record then stays, for
  // the next recovery to try again).
  bool Undo(const std::function<bool(const WebEntry&)>& ours) const;
  // Undo of a change this process made, after a step failed: every entry in
  // place is its own. The record goes when everything is back, and the web
  // server reloads the tree put back.
  void Abandon() const;

 private:
  // A part of an entry's new tree that the change removes, or replaces with
  // a saved copy (`from`, a path).
  struct Prune {
    size_t entry;
    std::string rel;
    std::string from = "";
  };
  WebChange(ChangeEnv env, Intent intent, std::vector<Prune> prunes);
  // The overlay entries of Plan, and the parts of other entries that the
  // change removes.
  void PlanOverlays(const std::vector<std::string>& overlays);
  // The entries and parts of entries that put the saved items back.
  void PlanSaved(const std::vector<SavedItem>& saved);
  Error FillPart(const Prune& part) const;
  Error Fill(const WebEntry& entry, const WebStepError& fail) const;
  bool UndoEntry(const WebEntry& entry, const std::function<bool(const WebEntry&)>& ours) const;

  ChangeEnv env_;
  Intent intent_;
  std::vector<Prune> prunes_;
  // The web root outlives a power cut, so the record and the new entries are
  // flushed before they are relied on. A web root in memory (as on the
  // router) is rebuilt by the firmware after one, and a kill loses nothing
  // written, so there nothing needs flushing.
  bool durable_;
};

// Nothing when every overlay item that the theme at theme_www ships can be
// laid into the web root without following a link: each ancestor of the item
// that the web root has is a directory, not a link. Otherwise an error that
// names the item and the ancestor, before anything is changed.
Error CheckOverlayParents(const std::string& web_root, const std::string& theme_www,
                          const std::vector<std::string>& overlays);

}  // namespace vt::theme
