// WorkerPool runs the jobs that may block (engine work, the session check,
// request bodies read synchronously) off the I/O thread: at most `max`
// threads, each started when a job waits and no thread is free, and each
// leaving after `linger` without a job, so an idle daemon keeps none. Jobs
// beyond the threads wait in order. Any thread may Submit; Join, from the
// owner, waits until every job has run and every thread has left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vt::net {

class WorkerPool {
 public:
  WorkerPool(int max, std::chrono::milliseconds linger);
  ~WorkerPool() { Join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the job cannot run: no thread could be started and none is
  // running to take it.
  bool Submit(std::function<void()> job);
  void Join();

 private:
  // Shared with the threads, so that a leaving thread never touches a pool
  // that has been destroyed.
  struct State {
    std::mutex mu;
    std::condition_variable work, gone;
    std::deque<std::function<void()>> jobs;  // guarded by mu
    int threads = 0;                         // guarded by mu
    int idle = 0;                            // guarded by mu
    bool joining = false;                    // guarded by mu
  };
  static void Loop(std::shared_ptr<State> st, std::chrono::milliseconds linger);

  int max_;
  std::chrono::milliseconds linger_;
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

}  // namespace vt::net
