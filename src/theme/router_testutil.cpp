/*
 * Counters go up before the outcome is decided, so a reload or entry check that fails still counts
 * as asked.
 */
#include "theme/router_testutil.h"

namespace vt::theme::testing {

Error FakeRouter::Reload() {
  ++reloads;
  return reload_error.empty() ? Error() : Error::New(reload_error);
}

EntryAnswer FakeRouter::Probe() {
  ++probes;
  if (probe_with) return probe_with();
  // With probe_code 0 and probe_http 502 the answer is {0, 502}; with probe_http left at -1 it is
  // {0, 0}.
  return {probe_code, probe_http < 0 ? probe_code : probe_http};
}

Error FakeRouter::CheckEntry() {
  ++entry_checks;
  return entry_error.empty() ? Error() : Error::New(entry_error);
}

Result<int64_t> FakeRouter::FreeKB(const std::string&) {
  if (!free_kb) return Error::New("free space not measured");
  return *free_kb;
}

}  // namespace vt::theme::testing
