// Status is the engine's report of where things stand: the theme switched in,
// both roots, whether the stock backup exists, the entry page's answer, the
// add-on's enabled flag and the theme chosen last.
#pragma once

#include <string>

#include "util/json.h"

namespace vt::theme {

struct Status {
  std::string Current;
  std::string ThemeRoot;
  std::string WebRoot;
  bool StockBackup = false;
  int EntryHTTP = 0;
  bool EntryOK = false;
  bool Enabled = false;
  std::string Last;  // left out of the JSON object when empty
};

Json ToJson(const Status& s);

// Only these entry-page answers count as a healthy WebUI.
inline bool EntryHealthy(int code) { return code == 200 || code == 302; }

}  // namespace vt::theme
