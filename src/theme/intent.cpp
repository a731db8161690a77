/*
 * Turns an intent record into JSON text and back. Encoding writes the values as they are given;
 * decoding builds an Intent from the text, with JSON exceptions turned into errors, and then holds
 * it against the rules for its operation. Switch and restore records are checked entry by entry,
 * install and remove records by their staging name.
 */
#include "theme/intent.h"

#include "theme/disk_names.h"
#include "theme/manifest.h"
#include "util/json.h"
#include "util/path.h"

namespace vt::theme {

namespace {

// Both directions use this table, and its words are the stored format: changing one makes records
// already written unreadable. An op without a row would be encoded with no "op" key, which
// DecodeIntent refuses.
constexpr std::pair<IntentOp, const char*> kOps[] = {
    {IntentOp::kApply, "switch"},
    {IntentOp::kRestore, "restore"},
    {IntentOp::kInstall, "install"},
    {IntentOp::kRemove, "remove"},
};

Error IntentInvalid(const std::string& what) { return Error::New("变更记录无效: " + what); }

// A relative path in its cleaned form, inside the web root.
bool IsWebPath(const std::string& p) { return ValidateRelPath(p).ok() && path::Clean(p) == p; }

// p is item followed by one of the suffixes.
bool NamesBeside(const std::string& p, const std::string& item,
                 std::initializer_list<std::string_view> suffixes) {
  for (std::string_view suffix : suffixes) {
    if (p == item + std::string(suffix)) return true;
  }
  return false;
}

Error CheckEntry(const WebEntry& e) {
  if (!IsWebPath(e.item) || InWebScratch(e.item)) return IntentInvalid("item " + e.item);
  // An aside is required, since an empty one matches no suffix. For item "static",
  // "static.rollback" passes and "index.html.rollback" does not.
  if (!NamesBeside(e.aside, e.item, {kRollbackSuffix, kFailedSuffix, kPrevSuffix})) {
    return IntentInvalid("aside " + e.aside);
  }
  if (!e.incoming.empty() && !NamesBeside(e.incoming, e.item, {kIncomingSuffix})) {
    return IntentInvalid("incoming " + e.incoming);
  }
  // A source needs an incoming name to be prepared under. The slash after kTrialWebDir keeps out a
  // sibling whose name merely begins the same way.
  if (!e.source.empty() && (e.incoming.empty() || !IsWebPath(e.source) ||
                            !e.source.starts_with(std::string(kTrialWebDir) + "/"))) {
    return IntentInvalid("source " + e.source);
  }
  // The added slash makes dir a true parent: for item "json/extra/a.json", "json/extra" passes and
  // the item itself does not.
  for (const std::string& dir : e.made) {
    if (!IsWebPath(dir) || !e.item.starts_with(dir + "/")) return IntentInvalid("made " + dir);
  }
  return {};
}

Error CheckStaging(const Intent& in) {
  const char* prefix = in.op == IntentOp::kInstall ? kReplacedPrefix : kRemovedPrefix;
  // The prefix depends on the op, and the slash test keeps the name a single path element.
  if (!in.staging.starts_with(prefix) || in.staging.find('/') != std::string::npos ||
      KindOfName(Place::kStore, in.staging) != NameKind::kScratch) {
    return IntentInvalid("staging " + in.staging);
  }
  return {};
}

Error CheckIntent(const Intent& in) {
  const bool stock = in.op == IntentOp::kRestore;
  // A restore must name kOfficial; a target of the other ops must pass the theme name rule.
  if (stock ? in.target != kOfficial : !ValidateName(in.target).ok()) {
    return IntentInvalid("target " + in.target);
  }
  if (in.op == IntentOp::kApply || in.op == IntentOp::kRestore) {
    for (const WebEntry& e : in.entries) {
      Error err = CheckEntry(e);
      if (!err.ok()) return err;
    }
    if ((in.skin || !in.inject.empty()) && in.op != IntentOp::kApply) return IntentInvalid("base");
    for (const std::string& item : in.inject) {
      if (!IsWebPath(item)) return IntentInvalid("inject " + item);
    }
    return {};
  }
  return CheckStaging(in);
}

Json ToJson(const WebEntry& e) {
  Json j = Json::object();
  j["item"] = e.item;
  j["aside"] = e.aside;
  j["incoming"] = e.incoming;
  j["existed"] = e.existed;
  j["made"] = e.made;
  if (!e.source.empty()) j["source"] = e.source;
  return j;
}

// at() throws on a missing key and get() on a wrong type; DecodeIntent catches both. Only source
// may be absent, since ToJson leaves out an empty one.
WebEntry EntryFromJson(const Json& j) {
  WebEntry e;
  e.item = j.at("item").get<std::string>();
  e.aside = j.at("aside").get<std::string>();
  e.incoming = j.at("incoming").get<std::string>();
  e.existed = j.at("existed").get<bool>();
  e.made = j.at("made").get<std::vector<std::string>>();
  if (j.contains("source")) e.source = j.at("source").get<std::string>();
  return e;
}

}  // namespace

std::string EncodeIntent(const Intent& in) {
  Json j = Json::object();
  for (const auto& [op, word] : kOps) {
    if (op == in.op) j["op"] = word;
  }
  j["target"] = in.target;
  j["committed"] = in.committed;
  Json entries = Json::array();
  for (const WebEntry& e : in.entries) entries.push_back(ToJson(e));
  j["entries"] = std::move(entries);
  j["staging"] = in.staging;
  // The two keys go together: DecodeIntent takes base as the mark of a skin and then requires
  // inject, even as an empty list.
  if (in.skin) {
    j["base"] = kStockBase;
    j["inject"] = in.inject;
  }
  return EncodeJSON(j, /*escape_html=*/false);
}

Result<Intent> DecodeIntent(std::string_view text) {
  Intent in;
  try {
    const Json j = Json::parse(text);
    const std::string word = j.at("op").get<std::string>();
    bool known = false;
    for (const auto& [op, w] : kOps) {
      if (word == w) in.op = op, known = true;
    }
    // in.op starts as kApply, so without this test an unknown word would be read as a switch.
    if (!known) return IntentInvalid("op " + word);
    in.target = j.at("target").get<std::string>();
    in.committed = j.at("committed").get<bool>();
    for (const Json& e : j.at("entries")) in.entries.push_back(EntryFromJson(e));
    in.staging = j.at("staging").get<std::string>();
    if (j.contains("base")) {
      if (j.at("base").get<std::string>() != kStockBase) return IntentInvalid("base");
      in.skin = true;
      in.inject = j.at("inject").get<std::vector<std::string>>();
    }
  } catch (const Json::exception& e) {
    return IntentInvalid(e.what());
  }
  Error err = CheckIntent(in);
  if (!err.ok()) return err;
  return in;
}

}  // namespace vt::theme
