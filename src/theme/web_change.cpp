#include "theme/web_change.h"

#include <algorithm>

#include "theme/disk_names.h"
#include "theme/files.h"
#include "theme/skin.h"
#include "theme/web_paths.h"
#include "util/fs.h"
#include "util/fs_dir.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// The ancestors of item (relative to web_root) that do not exist yet,
// outermost first.
std::vector<std::string> MissingParents(const std::string& web_root, const std::string& item) {
  std::vector<std::string> out;
  for (size_t slash = item.find('/'); slash != std::string::npos;
       slash = item.find('/', slash + 1)) {
    std::string dir = item.substr(0, slash);
    if (!LexistsIn(web_root, dir)) out.push_back(std::move(dir));
  }
  return out;
}

// The outermost of `made` (parents made for item, outermost first) that
// holds nothing but the way to item, or item itself: what goes when item
// goes. A parent the firmware has put something in since stays.
std::string OutermostHolder(const std::string& web_root, const std::string& item,
                            const std::vector<std::string>& made) {
  std::string holder = item;
  for (auto dir = made.rbegin(); dir != made.rend(); ++dir) {
    if (!path::Within(holder, *dir) || holder == *dir) break;
    auto opened = fs::Dir::OpenBeneath(web_root, *dir);
    auto names =
        opened.ok() ? opened->Entries() : Result<std::vector<fs::DirEntry>>(opened.error());
    const std::string next = holder.substr(dir->size() + 1);
    if (!names.ok() || names->size() != 1 || (*names)[0].name != next) break;
    holder = *dir;
  }
  return holder;
}

// Carries the firmware's entries into the new static tree static_dir from
// the first of the sources that has them.
Error AdoptFirmwareOwned(const fs::Dir& static_dir, const std::vector<std::string>& sources) {
  for (const std::string& entry : firmwareOwned) {
    if (static_dir.Has(entry)) continue;
    for (const std::string& src : sources) {
      const std::string from = path::Join({src, entry});
      if (!fs::Exists(from)) continue;
      Error err = copyAnyInto(from, static_dir, entry);
      if (!err.ok()) return Error::Wrap("保留固件目录 " + entry + " 失败: ", err);
      break;
    }
  }
  return {};
}

// Writes a composed entry page under name in root.
Error WritePage(const fs::Dir& root, const std::string& name, const Result<std::string>& page) {
  if (!page.ok()) return page.error();
  auto out = root.Create(name, 0644);
  if (!out.ok()) return out.error();
  Error err = out->Write(page->data(), page->size());
  if (!err.ok()) return err;
  return out->Close();
}

struct Candidate {
  std::string item;
  bool has_source;
};

// The overlay items that take part, cleaned, each once: a switch takes those
// its theme has, a restore those the stock backup has or the web root has.
std::vector<Candidate> Candidates(const WebChange& plan, const std::vector<std::string>& overlays) {
  std::vector<Candidate> out;
  for (const std::string& raw : overlays) {
    std::string item = path::Clean(raw);
    auto same = [&](const Candidate& c) { return c.item == item; };
    // The engine's own names beside the entries are never a theme's.
    if (InWebScratch(item) || std::any_of(out.begin(), out.end(), same)) continue;
    // A switch has refused such an item already (CheckOverlayParents); a
    // restore leaves it where the firmware's link or file now stands.
    if (auto [dir, what] = BlockedAncestor(plan.env().web_root, item); !dir.empty()) {
      plan.env().logf("跳过覆盖项 %s: Web 根中的 %s %s", raw.c_str(), dir.c_str(), what);
      continue;
    }
    WebEntry probe;
    probe.item = item;
    const bool has = fs::Exists(plan.source(probe));
    if (plan.intent().op == IntentOp::kApply && !has) continue;
    if (!has && !LexistsIn(plan.env().web_root, item)) continue;
    out.push_back({std::move(item), has});
  }
  return out;
}

}  // namespace

void LogTo(const std::function<void(const std::string& line)>& log, const char* format,
           va_list args) {
  if (log) log(VSprintf(format, args));
}

void ChangeEnv::logf(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  LogTo(log, format, args);
  va_end(args);
}

void ChangeEnv::reloadAfterUndo() const {
  Error err = router->Reload();
  // The caller reports the failure that made it undo; this one would be lost.
  if (!err.ok()) logf("回滚时 web 服务重载失败: %s", err.message().c_str());
}

WebChange::WebChange(ChangeEnv env, Intent intent)
    : WebChange(std::move(env), std::move(intent), {}) {}

WebChange::WebChange(ChangeEnv env, Intent intent, std::vector<Prune> prunes)
    : env_(std::move(env)),
      intent_(std::move(intent)),
      prunes_(std::move(prunes)),
      durable_(!fs::InMemory(env_.web_root)) {}

WebChange WebChange::Plan(ChangeEnv env, IntentOp op, const std::string& target,
                          const std::vector<std::string>& overlays,
                          const std::vector<SavedItem>& saved,
                          const std::optional<std::vector<std::string>>& skin_inject) {
  Intent intent;
  intent.op = op;
  intent.target = target;
  if (skin_inject) {
    intent.skin = true;
    intent.inject = *skin_inject;
  }
  WebChange plan(std::move(env), std::move(intent), {});
  const std::string& web_root = plan.env_.web_root;
  const char* main_aside = op == IntentOp::kRestore ? kFailedSuffix : kRollbackSuffix;
  for (std::string item : {kStaticDir, kIndexFile}) {
    plan.intent_.entries.push_back({.item = item,
                                    .aside = item + main_aside,
                                    .incoming = item + kIncomingSuffix,
                                    .existed = LexistsIn(web_root, item),
                                    .made = {}});
  }
  // What lies at or below a saved item is the saved item's.
  std::vector<std::string> own = overlays;
  std::erase_if(own, [&](const std::string& raw) {
    const std::string item = path::Clean(raw);
    return std::any_of(saved.begin(), saved.end(),
                       [&](const SavedItem& s) { return path::Within(item, s.item); });
  });
  plan.PlanOverlays(own);
  plan.PlanSaved(saved);
  return plan;
}

void WebChange::PlanOverlays(const std::vector<std::string>& overlays) {
  const std::vector<Candidate> candidates = Candidates(*this, overlays);
  std::vector<Candidate> nested;
  for (const Candidate& c : candidates) {
    auto holds = [&](const Candidate& o) {
      return o.item != c.item && path::Within(c.item, o.item);
    };
    if (path::Within(c.item, kStaticDir) || path::Within(c.item, kIndexFile) ||
        std::any_of(candidates.begin(), candidates.end(), holds)) {
      nested.push_back(c);
      continue;
    }
    intent_.entries.push_back({.item = c.item,
                               .aside = c.item + kPrevSuffix,
                               .incoming = c.has_source ? c.item + kIncomingSuffix : "",
                               .existed = LexistsIn(env_.web_root, c.item),
                               .made = c.has_source ? MissingParents(env_.web_root, c.item)
                                                    : std::vector<std::string>{}});
  }
  // An item inside another entry comes with that entry's source, unless the
  // source lacks it: then the new entry must lack it too.
  for (const Candidate& c : nested) {
    if (c.has_source) continue;
    for (size_t i = 0; i < intent_.entries.size(); ++i) {
      const WebEntry& outer = intent_.entries[i];
      if (c.item != outer.item && path::Within(c.item, outer.item) && !outer.incoming.empty()) {
        prunes_.push_back({i, c.item.substr(outer.item.size() + 1)});
      }
    }
  }
}

void WebChange::PlanSaved(const std::vector<SavedItem>& saved) {
  const std::string& root = env_.web_root;
  for (const SavedItem& s : saved) {
    if (auto [dir, what] = BlockedAncestor(root, s.item); !dir.empty()) {
      env_.logf("跳过恢复 %s: Web 根中的 %s %s", s.item.c_str(), dir.c_str(), what);
      continue;
    }
    const std::string from = s.copy.empty() ? "" : env_.store.dir(s.copy);
    auto holds = [&](const WebEntry& e) {
      return s.item != e.item && path::Within(s.item, e.item);
    };
    auto outer = std::find_if(intent_.entries.begin(), intent_.entries.end(), holds);
    if (outer != intent_.entries.end()) {
      // An entry that goes takes everything inside it along.
      if (outer->incoming.empty()) continue;
      const size_t at = outer->item.size() + 1;
      std::string rel = s.item.substr(at);
      if (from.empty()) {
        // The parents made for the item go with it, unless the entry's
        // source has them.
        for (const std::string& dir : s.made) {
          if (!path::Within(dir, outer->item) || dir == outer->item) continue;
          if (!fs::Exists(path::Join({source(*outer), dir.substr(at)}))) rel = dir.substr(at);
          break;
        }
      }
      prunes_.push_back({static_cast<size_t>(outer - intent_.entries.begin()), rel, from});
      continue;
    }
    if (from.empty()) {
      const std::string item = OutermostHolder(root, s.item, s.made);
      if (!LexistsIn(root, item)) continue;
      intent_.entries.push_back(
          {.item = item, .aside = item + kPrevSuffix, .incoming = "", .existed = true, .made = {}});
      continue;
    }
    intent_.entries.push_back({.item = s.item,
                               .aside = s.item + kPrevSuffix,
                               .incoming = s.item + kIncomingSuffix,
                               .existed = LexistsIn(root, s.item),
                               .made = MissingParents(root, s.item),
                               .source = s.copy});
  }
}

std::string WebChange::source(const WebEntry& entry) const {
  if (!entry.source.empty()) return env_.store.dir(entry.source);
  if (intent_.op == IntentOp::kRestore || composed(entry)) {
    return path::Join({env_.store.officialDir(), entry.item});
  }
  return path::Join({env_.store.dir(intent_.target), kThemeWww, entry.item});
}

bool WebChange::composed(const WebEntry& entry) const {
  return intent_.skin && entry.source.empty() &&
         (entry.item == kStaticDir || entry.item == kIndexFile);
}

std::vector<std::string> WebChange::layers(const WebEntry& entry) const {
  std::vector<std::string> out = {source(entry)};
  if (composed(entry) && entry.item == kStaticDir) {
    std::string own = path::Join({env_.store.dir(intent_.target), kThemeWww, kStaticDir});
    if (fs::DirExists(own)) out.push_back(std::move(own));
  }
  return out;
}

Result<std::string> WebChange::composedPage() const {
  return ComposePageFrom(path::Join({env_.store.officialDir(), kIndexFile}), intent_.inject);
}

std::string WebChange::web(const std::string& rel) const {
  return path::Join({env_.web_root, rel});
}

Error WebChange::Begin() {
  for (const WebEntry& e : intent_.entries) {
    RemoveIn(env_.web_root, e.aside).IgnoreError("a name that stays fails its step below");
    if (!e.incoming.empty()) RemoveIn(env_.web_root, e.incoming).IgnoreError("as above");
  }
  return env_.store.writeIntent(intent_, durable_);
}

Error WebChange::Prepare(const WebStepError& fail) const {
  for (const WebEntry& e : intent_.entries) {
    if (e.incoming.empty()) continue;
    Error err = Fill(e, fail);
    if (!err.ok()) return err;
  }
  for (const Prune& p : prunes_) {
    Error err = FillPart(p);
    if (!err.ok()) return fail(intent_.entries[p.entry], WebStep::kFill, err);
  }
  return {};
}

Error WebChange::FillPart(const Prune& p) const {
  const std::string rel = intent_.entries[p.entry].incoming + "/" + p.rel;
  Error err = RemoveIn(env_.web_root, rel);
  if (!err.ok() || p.from.empty()) return err;
  err = MakeParentsIn(env_.web_root, rel);
  if (!err.ok()) return err;
  auto parent = ParentIn(env_.web_root, rel);
  if (!parent.ok()) return parent.error();
  return copyAnyInto(p.from, *parent, path::Base(rel));
}

Error WebChange::Fill(const WebEntry& e, const WebStepError& fail) const {
  const std::string src = source(e);
  const std::string incoming = path::Base(e.incoming);
  if (e.item == kStaticDir || e.item == kIndexFile) {
    auto root = fs::Dir::Open(env_.web_root);
    if (!root.ok()) return fail(e, WebStep::kFill, root.error());
    if (e.item == kIndexFile) {
      Error err = composed(e) ? WritePage(*root, incoming, composedPage())
                              : copyFileInto(src, *root, incoming);
      return err.ok() ? err : fail(e, WebStep::kFill, err);
    }
    // A skin's files go over the stock tree; copyTreeInto merges.
    for (const std::string& layer : layers(e)) {
      Error err = copyTreeInto(layer, *root, incoming);
      if (!err.ok()) return fail(e, WebStep::kFill, err);
    }
    auto static_dir = root->Sub(incoming);
    if (!static_dir.ok()) return fail(e, WebStep::kFill, static_dir.error());
    Error err = AdoptFirmwareOwned(
        *static_dir, {web(e.item), path::Join({env_.store.officialDir(), kStaticDir})});
    return err.ok() ? err : fail(e, WebStep::kAdopt, err);
  }
  Error err = MakeParentsIn(env_.web_root, e.item);
  if (!err.ok()) return fail(e, WebStep::kMakeParent, err);
  auto parent = ParentIn(env_.web_root, e.item);
  if (!parent.ok()) return fail(e, WebStep::kMakeParent, parent.error());
  // The new item is the live one with the source copied over it, as copying
  // over the live item would make it: files keep their mode, a directory
  // keeps the entries the source lacks. A live item that is a link is
  // replaced, not merged: what it points at is not the web root's. A saved
  // copy is the item whole, as it was.
  auto live = parent->Lstat(path::Base(e.item));
  if (e.source.empty() && live.ok() && (S_ISDIR(live->st_mode) || S_ISREG(live->st_mode))) {
    err = copyAnyInto(parent->PathOf(path::Base(e.item)), *parent, incoming);
    if (!err.ok()) return fail(e, WebStep::kKeepLive, err);
  }
  err = copyAnyInto(src, *parent, incoming);
  return err.ok() ? err : fail(e, WebStep::kFill, err);
}

Error WebChange::Swap(const WebStepError& fail) const {
  const std::string& root = env_.web_root;
  for (const WebEntry& e : intent_.entries) {
    if (LexistsIn(root, e.item)) {
      Error err = RenameIn(root, e.item, e.aside);
      if (!err.ok()) return fail(e, WebStep::kMoveAside, err);
    }
    if (e.incoming.empty()) continue;
    Error err = RenameIn(root, e.incoming, e.item);
    if (!err.ok()) return fail(e, WebStep::kMoveIn, err);
  }
  return {};
}

Error WebChange::Commit() {
  if (durable_) {
    Error err = fs::SyncFS(env_.web_root);
    if (!err.ok()) return err;
  }
  intent_.committed = true;
  Error err = env_.store.writeIntent(intent_, durable_);
  if (!err.ok()) intent_.committed = false;
  return err;
}

bool WebChange::Drop() const {
  bool whole = true;
  for (const WebEntry& e : intent_.entries) {
    if (!RemoveIn(env_.web_root, e.aside).ok()) whole = false;
    if (!e.incoming.empty() && !RemoveIn(env_.web_root, e.incoming).ok()) whole = false;
  }
  return whole;
}

bool WebChange::Undo(const std::function<bool(const WebEntry&)>& ours) const {
  bool whole = true;
  for (auto it = intent_.entries.rbegin(); it != intent_.entries.rend(); ++it) {
    if (!UndoEntry(*it, ours)) whole = false;
  }
  return whole;
}

void WebChange::Abandon() const {
  if (Undo([](const WebEntry&) { return true; }))
    env_.store.removeIntent().IgnoreError("a record left is settled by the next recovery");
  env_.reloadAfterUndo();
}

bool WebChange::UndoEntry(const WebEntry& e,
                          const std::function<bool(const WebEntry&)>& ours) const {
  const std::string& root = env_.web_root;
  if (!e.incoming.empty()) {
    RemoveIn(root, e.incoming).IgnoreError("the undo goes on whatever stays: the live name first");
  }
  bool has_aside = LexistsIn(root, e.aside);
  // A live entry that was not there before, or whose previous version waits
  // aside, was either put there by the change or by someone else since.
  if (LexistsIn(root, e.item) && (has_aside || !e.existed)) {
    if (!e.incoming.empty() && ours(e)) {
      // Renamed back rather than deleted in place, so the live name never
      // holds half a tree.
      if (!RenameIn(root, e.item, e.incoming).ok()) return false;
      RemoveIn(root, e.incoming).IgnoreError("a leftover copy; the live name is what counts");
    } else if (has_aside) {
      RemoveIn(root, e.aside).IgnoreError("as above");
      has_aside = false;
    }
  }
  if (has_aside && !RenameIn(root, e.aside, e.item).ok()) return false;
  for (auto dir = e.made.rbegin(); dir != e.made.rend(); ++dir) {
    auto parent = ParentIn(root, *dir);
    if (!parent.ok()) continue;
    auto st = parent->Lstat(path::Base(*dir));
    if (st.ok() && S_ISDIR(st->st_mode)) {
      parent->Remove(path::Base(*dir)).IgnoreError("only when empty");
    }
  }
  return true;
}

Error CheckOverlayParents(const std::string& web_root, const std::string& theme_www,
                          const std::vector<std::string>& overlays) {
  for (const std::string& raw : overlays) {
    const std::string item = path::Clean(raw);
    if (!fs::Exists(path::Join({theme_www, item}))) continue;  // not laid
    auto [dir, what] = BlockedAncestor(web_root, item);
    if (!dir.empty())
      return Error::New("覆盖项 " + raw + " 无法放入: Web 根中的 " + dir + " " + what);
  }
  return {};
}

}  // namespace vt::theme
