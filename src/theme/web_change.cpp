#include "theme/web_change.h"

#include <algorithm>

#include "theme/disk_names.h"
#include "theme/files.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

namespace {

// Anything at all is at p, a dangling link included.
bool Lexists(const std::string& p) { return fs::Lstat(p).ok(); }

// inner is outer, or lies inside it.
bool Within(const std::string& inner, const std::string& outer) {
  return inner == outer || inner.starts_with(outer + "/");
}

// The ancestors of item (relative to web_root) that do not exist yet,
// outermost first.
std::vector<std::string> MissingParents(const std::string& web_root, const std::string& item) {
  std::vector<std::string> out;
  for (size_t slash = item.find('/'); slash != std::string::npos;
       slash = item.find('/', slash + 1)) {
    std::string dir = item.substr(0, slash);
    if (!Lexists(path::Join({web_root, dir}))) out.push_back(std::move(dir));
  }
  return out;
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
    WebEntry probe;
    probe.item = item;
    const bool has = fs::Exists(plan.source(probe));
    if (plan.intent().op == IntentOp::kSwitch && !has) continue;
    if (!has && !Lexists(plan.web(item))) continue;
    out.push_back({std::move(item), has});
  }
  return out;
}

}  // namespace

WebChange::WebChange(Engine& e, Intent intent) : WebChange(e, std::move(intent), {}) {}

WebChange::WebChange(Engine& e, Intent intent, std::vector<Prune> prunes)
    : engine_(e),
      intent_(std::move(intent)),
      prunes_(std::move(prunes)),
      durable_(!fs::InMemory(e.WebRoot)) {}

WebChange WebChange::Plan(Engine& e, IntentOp op, const std::string& target,
                          const std::vector<std::string>& overlays) {
  Intent intent;
  intent.op = op;
  intent.target = target;
  WebChange plan(e, std::move(intent), {});
  const char* main_aside = op == IntentOp::kRestore ? kFailedSuffix : kRollbackSuffix;
  for (std::string item : {kStaticDir, kIndexFile}) {
    plan.intent_.entries.push_back({.item = item,
                                    .aside = item + main_aside,
                                    .incoming = item + kIncomingSuffix,
                                    .existed = Lexists(plan.web(item)),
                                    .made = {}});
  }
  plan.PlanOverlays(overlays);
  return plan;
}

void WebChange::PlanOverlays(const std::vector<std::string>& overlays) {
  const std::vector<Candidate> candidates = Candidates(*this, overlays);
  std::vector<Candidate> nested;
  for (const Candidate& c : candidates) {
    auto holds = [&](const Candidate& o) { return o.item != c.item && Within(c.item, o.item); };
    if (Within(c.item, kStaticDir) || Within(c.item, kIndexFile) ||
        std::any_of(candidates.begin(), candidates.end(), holds)) {
      nested.push_back(c);
      continue;
    }
    intent_.entries.push_back({.item = c.item,
                               .aside = c.item + kPrevSuffix,
                               .incoming = c.has_source ? c.item + kIncomingSuffix : "",
                               .existed = Lexists(web(c.item)),
                               .made = c.has_source ? MissingParents(engine_.WebRoot, c.item)
                                                    : std::vector<std::string>{}});
  }
  // An item inside another entry comes with that entry's source, unless the
  // source lacks it: then the new entry must lack it too.
  for (const Candidate& c : nested) {
    if (c.has_source) continue;
    for (size_t i = 0; i < intent_.entries.size(); ++i) {
      const WebEntry& outer = intent_.entries[i];
      if (c.item != outer.item && Within(c.item, outer.item) && !outer.incoming.empty()) {
        prunes_.push_back({i, c.item.substr(outer.item.size() + 1)});
      }
    }
  }
}

std::string WebChange::source(const WebEntry& entry) const {
  if (intent_.op == IntentOp::kRestore) return path::Join({engine_.officialDir(), entry.item});
  return path::Join({engine_.dir(intent_.target), kThemeWww, entry.item});
}

std::string WebChange::web(const std::string& rel) const {
  return path::Join({engine_.WebRoot, rel});
}

Error WebChange::Begin() {
  for (const WebEntry& e : intent_.entries) {
    rmAll(web(e.aside));
    if (!e.incoming.empty()) rmAll(web(e.incoming));
  }
  return engine_.writeIntent(intent_, durable_);
}

Error WebChange::Prepare(const WebStepError& fail) const {
  for (const WebEntry& e : intent_.entries) {
    if (e.incoming.empty()) continue;
    Error err = Fill(e, fail);
    if (!err.ok()) return err;
  }
  for (const Prune& p : prunes_) {
    const WebEntry& e = intent_.entries[p.entry];
    Error err = fs::RemoveAll(path::Join({web(e.incoming), p.rel}));
    if (!err.ok()) return fail(e, WebStep::kFill, err);
  }
  return {};
}

Error WebChange::Fill(const WebEntry& e, const WebStepError& fail) const {
  const std::string src = source(e);
  const std::string live = web(e.item);
  const std::string incoming = web(e.incoming);
  if (e.item == kStaticDir) {
    Error err = copyTree(src, incoming);
    if (!err.ok()) return fail(e, WebStep::kFill, err);
    err = engine_.adoptFirmwareOwned(incoming,
                                     {live, path::Join({engine_.officialDir(), kStaticDir})});
    return err.ok() ? err : fail(e, WebStep::kAdopt, err);
  }
  if (e.item == kIndexFile) {
    Error err = copyFile(src, incoming);
    return err.ok() ? err : fail(e, WebStep::kFill, err);
  }
  Error err = fs::MkdirAll(path::Dir(live), 0755);
  if (!err.ok()) return fail(e, WebStep::kMakeParent, err);
  // The new item is the live one with the source copied over it, as copying
  // over the live item would make it: files keep their mode, a directory
  // keeps the entries the source lacks.
  if (fs::Exists(live)) {
    err = copyAny(live, incoming);
    if (!err.ok()) return fail(e, WebStep::kKeepLive, err);
  }
  err = copyAny(src, incoming);
  return err.ok() ? err : fail(e, WebStep::kFill, err);
}

Error WebChange::Swap(const WebStepError& fail) const {
  for (const WebEntry& e : intent_.entries) {
    if (Lexists(web(e.item))) {
      Error err = fs::Rename(web(e.item), web(e.aside));
      if (!err.ok()) return fail(e, WebStep::kMoveAside, err);
    }
    if (e.incoming.empty()) continue;
    Error err = fs::Rename(web(e.incoming), web(e.item));
    if (!err.ok()) return fail(e, WebStep::kMoveIn, err);
  }
  return {};
}

Error WebChange::Commit() {
  if (durable_) {
    Error err = fs::SyncFS(engine_.WebRoot);
    if (!err.ok()) return err;
  }
  intent_.committed = true;
  Error err = engine_.writeIntent(intent_, durable_);
  if (!err.ok()) intent_.committed = false;
  return err;
}

bool WebChange::Drop() const {
  bool whole = true;
  for (const WebEntry& e : intent_.entries) {
    if (!fs::RemoveAll(web(e.aside)).ok()) whole = false;
    if (!e.incoming.empty() && !fs::RemoveAll(web(e.incoming)).ok()) whole = false;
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
  if (Undo([](const WebEntry&) { return true; })) engine_.removeIntent();
  engine_.reloadAfterUndo();
}

bool WebChange::UndoEntry(const WebEntry& e,
                          const std::function<bool(const WebEntry&)>& ours) const {
  const std::string live = web(e.item);
  const std::string aside = web(e.aside);
  const std::string incoming = e.incoming.empty() ? "" : web(e.incoming);
  if (!incoming.empty()) rmAll(incoming);
  bool has_aside = Lexists(aside);
  // A live entry that was not there before, or whose previous version waits
  // aside, was either put there by the change or by someone else since.
  if (Lexists(live) && (has_aside || !e.existed)) {
    if (!incoming.empty() && ours(e)) {
      // Renamed back rather than deleted in place, so the live name never
      // holds half a tree.
      if (!fs::Rename(live, incoming).ok()) return false;
      rmAll(incoming);
    } else if (has_aside) {
      rmAll(aside);
      has_aside = false;
    }
  }
  if (has_aside && !fs::Rename(aside, live).ok()) return false;
  for (auto dir = e.made.rbegin(); dir != e.made.rend(); ++dir) {
    auto st = fs::Lstat(web(*dir));
    if (st.ok() && S_ISDIR(st->st_mode)) fs::Remove(web(*dir));  // only when empty
  }
  return true;
}

}  // namespace vt::theme
