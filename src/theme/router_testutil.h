// A RouterPort for tests: answers from fields the test sets (the entry
// probe's codes, a reload or entry-check failure, the free space) and counts
// what the engine asked. The daemon's tests call it from several workers at
// once; the counters are atomic, the fields are set before the engine runs.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "theme/router_port.h"

namespace vt::theme::testing {

class FakeRouter : public RouterPort {
 public:
  Error Reload() override;
  EntryAnswer Probe() override;
  Error CheckEntry() override;
  Result<int64_t> FreeKB(const std::string& path) override;

  // The probe's verdict, and the status the entry page answered (-1: the
  // verdict's own).
  int probe_code = 200;
  int probe_http = -1;
  // When set, answers the probe in place of the two fields (a probe that
  // waits for the test, one that counts).
  std::function<EntryAnswer()> probe_with;
  std::string reload_error;  // non-empty: Reload fails with it
  std::string entry_error;   // non-empty: CheckEntry fails with it
  // Free KB on every file system; nullopt: it cannot be measured.
  std::optional<int64_t> free_kb;

  std::atomic<int> reloads = 0;
  std::atomic<int> probes = 0;
  std::atomic<int> entry_checks = 0;
};

}  // namespace vt::theme::testing
