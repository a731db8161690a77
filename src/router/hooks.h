// The entry-page probe and the web-server reload, as the router's adapter
// (adapter.h) runs them. They are parameterised (which URL, which programs)
// so that tests and the local demo can point them at stand-ins; the
// settings' defaults are the router's own values.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "theme/status.h"
#include "util/error.h"

namespace vt::router {

struct ProbePolicy {
  int attempts = 6;
  std::chrono::milliseconds pause{600};     // before every attempt but the first
  std::chrono::milliseconds timeout{4000};  // per request, redirects included
};

// HTTP status of GET url: the first answer from 200 to 399 (after following
// redirects), else 0 once every attempt has failed. Never reads more than
// 4096 bytes of a body.
int probeURL(const std::string& url, const ProbePolicy& policy = {});
// The same probe, with the status of the last answer that came, so that an
// entry page answering 404 on every attempt can be told from one that is
// down.
theme::EntryAnswer probeAnswer(const std::string& url, const ProbePolicy& policy = {});

// Tests and reloads the web server with the first of `programs` that exists
// and is not a directory: "<program> -t", then "<program> -s reload". Succeeds
// without doing anything when none exists.
Error reloadWith(const std::vector<std::string>& programs);

// "a:b:c" -> {"a", "b", "c"}, empty parts dropped.
std::vector<std::string> SplitProgramList(const std::string& list);

}  // namespace vt::router
