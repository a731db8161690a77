// Status is the engine's report of where things stand: the live theme,
// both roots, whether the stock backup exists, the entry page's answer, the
// add-on's enabled flag, the last theme, and the trial that runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"

namespace vt::theme {

// A trial switch that runs (trial.h), as status shows it.
struct TrialStatus {
  std::string Theme;
  std::string Previous;  // the theme to go back to, or "official"
  int64_t Deadline = 0;  // Unix seconds
};

struct Status {
  std::string Current;
  std::string ThemeRoot;
  std::string WebRoot;
  bool StockBackup = false;
  int EntryHTTP = 0;
  bool EntryOK = false;
  bool Enabled = false;
  std::string Last;  // left out of the JSON object when empty
  // "entry_http_status": the HTTP status the entry page answered when the
  // probe counted it as no usable answer (a 404 or 500 gives EntryHTTP 0);
  // left out of the JSON object when it says nothing EntryHTTP does not.
  int EntryHTTPStatus = 0;
  std::optional<TrialStatus> Trial;  // "trial", after the others; absent when none runs
};

// What an entry probe saw (RouterPort::Probe): its verdict,
// and the HTTP status the entry page last answered, counted or not.
struct EntryAnswer {
  int status = 0;  // the first answer from 200 to 399, else 0
  int http = 0;    // the last HTTP status received; 0 when no answer came
};

Json ToJson(const Status& s);

// Only these entry-page answers count as a healthy WebUI.
inline bool EntryHealthy(int code) { return code == 200 || code == 302; }

}  // namespace vt::theme
