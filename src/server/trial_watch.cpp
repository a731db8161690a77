/*
 * Polls the engine from one background thread, ending a due trial and waiting five intervals
 * instead of one after a failure.
 */
#include "server/trial_watch.h"

#include "util/logger.h"

namespace vt::server {

namespace {

// Between two attempts at a trial whose end failed.
constexpr int kRetryIntervals = 5;

}  // namespace

TrialWatch::TrialWatch(theme::Engine& engine, std::chrono::milliseconds interval)
    : engine_(engine), interval_(interval), thread_([this] { Run(); }) {}

TrialWatch::~TrialWatch() {
  {
    // Set under the lock so that the thread cannot miss the wake-up between testing stop_ and
    // going to sleep.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TrialWatch::Run() {
  int wait = 1;
  std::unique_lock<std::mutex> lock(mu_);
  // False means the wait timed out, so it is time to look; true means stop.
  while (!wake_.wait_for(lock, interval_ * wait, [this] { return stop_; })) {
    lock.unlock();
    wait = Check() ? 1 : kRetryIntervals;
    lock.lock();
  }
}

bool TrialWatch::Check() {
  if (!engine_.TrialDue()) return true;
  auto ended = engine_.ExpireTrial();
  if (ended.ok()) {
    last_failure_.clear();
    return true;
  }
  const std::string& why = ended.error().message();
  if (why != last_failure_) logf("trial not ended, retrying: %s", why.c_str());
  last_failure_ = why;
  return false;
}

}  // namespace vt::server
