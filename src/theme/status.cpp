/*
 * Builds the status JSON, adding the optional keys only when they carry something.
 */
#include "theme/status.h"

namespace vt::theme {

Json ToJson(const Status& s) {
  Json j = Json::object();
  j["current"] = s.Current;
  j["theme_root"] = s.ThemeRoot;
  j["web_root"] = s.WebRoot;
  j["stock_backup"] = s.StockBackup;
  j["entry_http"] = s.EntryHTTP;
  j["entry_ok"] = s.EntryOK;
  j["enabled"] = s.Enabled;
  if (!s.Last.empty()) j["last"] = s.Last;
  // EntryHTTP 0 with EntryHTTPStatus 404 writes the key; 200 in both, or 0 for no answer, does
  // not.
  if (s.EntryHTTPStatus != 0 && s.EntryHTTPStatus != s.EntryHTTP) {
    j["entry_http_status"] = s.EntryHTTPStatus;
  }
  if (s.Trial) {
    Json t = Json::object();
    t["theme"] = s.Trial->Theme;
    t["previous"] = s.Trial->Previous;
    t["deadline"] = s.Trial->Deadline;
    j["trial"] = std::move(t);
  }
  return j;
}

}  // namespace vt::theme
