/*
 * Turns a trial record into JSON text and back, and checks what comes back before anyone acts on
 * it. EncodeTrial writes the fields as they are; DecodeTrial reads them, then hands the result to
 * CheckTrial, so a record with wrong types and one with unacceptable values fail alike. Equality
 * serves Engine::writeTrialChecked, which compares a record with what reads back. TrialSeconds
 * stands apart and parses the length of a trial.
 */
#include "theme/trial.h"

#include "theme/disk_names.h"
#include "theme/manifest.h"
#include "util/json.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// Both directions use this table, so a new phase needs a row here: without one EncodeTrial would
// write no phase and DecodeTrial would refuse the text.
constexpr std::pair<TrialPhase, const char*> kPhases[] = {
    {TrialPhase::kStarting, "starting"},
    {TrialPhase::kRunning, "running"},
    {TrialPhase::kEnding, "ending"},
};

Error TrialInvalid(const std::string& what) { return Error::New("试用记录无效: " + what); }

// A name the record may hold: a theme, or for `previous` the stock UI.
bool NameOk(const std::string& name, bool stock_ok) {
  if (stock_ok && name == kOfficial) return true;
  return ValidateName(name).ok();
}

// Checks form, not existence: a theme named here may be gone, which endTrial handles. The first
// failure is returned.
Error CheckTrial(const Trial& t) {
  if (!NameOk(t.theme, false)) return TrialInvalid("theme " + t.theme);
  if (!NameOk(t.previous, true)) return TrialInvalid("previous " + t.previous);
  // An empty state means there was none, so it passes; the stock UI's name does not.
  for (const std::string* state : {&t.previous_enabled, &t.previous_last}) {
    if (!state->empty() && !NameOk(*state, false)) return TrialInvalid("state " + *state);
  }
  if (!t.replaces.empty() && !NameOk(t.replaces, false))
    return TrialInvalid("replaces " + t.replaces);
  // A deadline in the past is accepted, because an expired trial must still decode to be ended.
  if (t.deadline <= 0) return TrialInvalid("deadline");
  for (const TrialItem& i : t.items) {
    if (!ValidateRelPath(i.item).ok() || path::Clean(i.item) != i.item || InWebScratch(i.item)) {
      return TrialInvalid("item " + i.item);
    }
    // The copy's place follows from the item, so no other path is accepted.
    if (!i.copy.empty() && i.copy != i.item + kIncomingSuffix)
      return TrialInvalid("copy " + i.copy);
    for (const std::string& dir : i.made) {
      // The added slash admits only real parents: for item a/b/c, a and a/b pass, while a/b/c
      // itself does not.
      if (path::Clean(dir) != dir || !i.item.starts_with(dir + "/"))
        return TrialInvalid("made " + dir);
    }
  }
  return {};
}

}  // namespace

// DecodeTrial's own errors do not carry this marker; settleTrial and recoverEndingTrial test for
// it with Is().
const Error errTrialInvalid = Error::New("");

bool operator==(const TrialItem& a, const TrialItem& b) {
  return a.item == b.item && a.existed == b.existed && a.made == b.made && a.copy == b.copy;
}

// A field added to Trial belongs here too, or writeTrialChecked would not notice its loss.
bool operator==(const Trial& a, const Trial& b) {
  return a.phase == b.phase && a.theme == b.theme && a.previous == b.previous &&
         a.previous_enabled == b.previous_enabled && a.previous_last == b.previous_last &&
         a.deadline == b.deadline && a.replaces == b.replaces &&
         a.replaces_deadline == b.replaces_deadline && a.items == b.items;
}

std::string EncodeTrial(const Trial& t) {
  Json j = Json::object();
  for (const auto& [phase, word] : kPhases) {
    if (phase == t.phase) j["phase"] = word;
  }
  // Empty values are written as well, since DecodeTrial requires these keys.
  j["theme"] = t.theme;
  j["previous"] = t.previous;
  j["previous_enabled"] = t.previous_enabled;
  j["previous_last"] = t.previous_last;
  j["deadline"] = t.deadline;
  j["replaces"] = t.replaces;
  j["replaces_deadline"] = t.replaces_deadline;
  Json items = Json::array();
  for (const TrialItem& i : t.items) {
    Json item = Json::object();
    item["item"] = i.item;
    item["existed"] = i.existed;
    item["made"] = i.made;
    // The key is left out when empty, and DecodeTrial reads its absence as empty, so the item
    // compares equal after a round trip.
    if (!i.copy.empty()) item["copy"] = i.copy;
    items.push_back(std::move(item));
  }
  j["items"] = std::move(items);
  return EncodeJSON(j, /*escape_html=*/false);
}

Result<Trial> DecodeTrial(std::string_view text) {
  Trial t;
  try {
    // A syntax error, a missing key or a wrong type throws, and the catch below turns each into an
    // ordinary error.
    const Json j = Json::parse(text);
    const std::string word = j.at("phase").get<std::string>();
    bool known = false;
    for (const auto& [phase, w] : kPhases) {
      if (word == w) t.phase = phase, known = true;
    }
    if (!known) return TrialInvalid("phase " + word);
    t.theme = j.at("theme").get<std::string>();
    t.previous = j.at("previous").get<std::string>();
    t.previous_enabled = j.at("previous_enabled").get<std::string>();
    t.previous_last = j.at("previous_last").get<std::string>();
    t.deadline = j.at("deadline").get<int64_t>();
    t.replaces = j.at("replaces").get<std::string>();
    t.replaces_deadline = j.at("replaces_deadline").get<int64_t>();
    for (const Json& i : j.at("items")) {
      t.items.push_back({i.at("item").get<std::string>(), i.at("existed").get<bool>(),
                         i.at("made").get<std::vector<std::string>>(),
                         i.contains("copy") ? i.at("copy").get<std::string>() : ""});
    }
  } catch (const Json::exception& e) {
    return TrialInvalid(e.what());
  }
  Error err = CheckTrial(t);
  if (!err.ok()) return err;
  return t;
}

// ApplyTrial takes a plain number and checks the range again itself.
Result<int64_t> TrialSeconds(std::string_view text) {
  const std::optional<int64_t> seconds = WholeSeconds(text, kMaxTrialSeconds);
  if (!seconds) {
    return Error::New(Sprintf("试用时长无效: %s（应为 1 秒到 %d 分钟的整秒数，如 90s、2m、60）",
                              Quote(text).c_str(), static_cast<int>(kMaxTrialSeconds / 60)));
  }
  return *seconds;
}

}  // namespace vt::theme
