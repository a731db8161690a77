// RouterPort is everything the engine asks of the router it runs on: the
// web server's reload, the entry page's probe and check, and the free space
// of a file system. The engine receives one when it is made (theme::New)
// and reaches the router through nothing else, so theme/ speaks no HTTP and
// reads no settings: router/ implements it from the settings
// (router::Adapter), the tests with a fake (router_testutil.h).
//
// Its calls may block for seconds (the probe retries), and come from any
// thread: the daemon's workers run engines at once.
#pragma once

#include <cstdint>
#include <string>

#include "theme/status.h"
#include "util/error.h"
#include "util/result.h"

namespace vt::theme {

class RouterPort {
 public:
  virtual ~RouterPort() = default;

  // Makes the router's web server serve the changed web root.
  virtual Error Reload() = 0;
  // One probe of the entry page: the verdict (the first answer from 200 to
  // 399, else 0) and the status it last answered, usable or not.
  virtual EntryAnswer Probe() = 0;
  // Called after the probe answered 200: nothing when the entry page is not
  // empty and the scripts and stylesheets it loads from the router answer,
  // else what is wrong.
  virtual Error CheckEntry() = 0;
  // Free KB on the file system holding path; an error when it cannot be
  // measured (the free-space checks then let the change go on).
  virtual Result<int64_t> FreeKB(const std::string& path) = 0;
};

}  // namespace vt::theme
