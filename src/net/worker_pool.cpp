/*
 * Keeps the queue and thread counts in one State under a single mutex; Loop lets go of it only to
 * wait or to run a job.
 */
#include "net/worker_pool.h"

#include <system_error>
#include <thread>

namespace vt::net {

WorkerPool::WorkerPool(int max, std::chrono::milliseconds linger)
    : max_(max < 1 ? 1 : max), linger_(linger) {}

bool WorkerPool::Submit(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(st_->mu);
  st_->jobs.push_back(std::move(job));
  // A woken thread still counts as idle until it gets the mutex, hence the comparison with the
  // whole queue: 1 idle and 2 jobs start another thread.
  if (st_->idle >= static_cast<int>(st_->jobs.size()) || st_->threads >= max_) {
    st_->work.notify_one();
    return true;
  }
  ++st_->threads;
  try {
    std::thread(Loop, st_, linger_).detach();
  } catch (const std::system_error&) {
    --st_->threads;
    if (st_->threads > 0) return true;  // a running thread takes it later
    // The mutex was held throughout, so the last job is still this one.
    st_->jobs.pop_back();
    return false;
  }
  return true;
}

void WorkerPool::Join() {
  std::unique_lock<std::mutex> lock(st_->mu);
  st_->joining = true;
  st_->work.notify_all();
  st_->gone.wait(lock, [&] { return st_->threads == 0; });
  st_->joining = false;
}

void WorkerPool::Loop(std::shared_ptr<State> st, std::chrono::milliseconds linger) {
  std::unique_lock<std::mutex> lock(st->mu);
  for (;;) {
    if (st->jobs.empty()) {
      if (st->joining) break;
      ++st->idle;
      bool woke = st->work.wait_for(lock, linger, [&] { return !st->jobs.empty() || st->joining; });
      --st->idle;
      if (!woke) break;
      continue;
    }
    auto job = std::move(st->jobs.front());
    st->jobs.pop_front();
    lock.unlock();
    job();
    // Destroys the captures while unlocked, as a destructor that calls Submit would otherwise
    // deadlock.
    job = nullptr;
    lock.lock();
  }
  --st->threads;
  st->gone.notify_all();
}

}  // namespace vt::net
