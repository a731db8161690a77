// TrialWatch ends a trial switch at its deadline while the daemon runs: a
// thread of its own looks at the trial record every second (a trial may be
// started by a command in another process) and, once the deadline has
// passed, has the engine end the trial. A failure is logged and tried again
// a few seconds later, and logged again only when its message changes. The
// object owns the thread: its destructor stops and joins it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "theme/engine.h"

namespace vt::server {

class TrialWatch {
 public:
  // `engine` is shared with the daemon's workers and must outlive the watch.
  explicit TrialWatch(theme::Engine& engine,
                      std::chrono::milliseconds interval = std::chrono::seconds(1));
  ~TrialWatch();
  TrialWatch(const TrialWatch&) = delete;
  TrialWatch& operator=(const TrialWatch&) = delete;

 private:
  void Run();
  // One look at the record; false when ending a due trial failed.
  bool Check();

  theme::Engine& engine_;
  const std::chrono::milliseconds interval_;
  std::string last_failure_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace vt::server
