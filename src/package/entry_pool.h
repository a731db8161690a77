// EntryPool writes the entries of one archive on a few threads while the
// caller walks the archive in order and hands them out. What it leaves is
// what writing them one after another leaves:
//   - the error reported is the one of the first failing entry in archive
//     order (a failure stops the handing out; entries before it still run,
//     and one of them failing first wins);
//   - an entry may run ahead of its turn only by creating a new file in a
//     directory that exists (EntryTurn::Made records it); such files of
//     entries after the first failing one are removed when the pool
//     finishes. Anything else (replacing a file, making directories) an
//     entry does in its turn (EntryTurn::Wait), after every entry before it
//     has been written;
//   - two entries whose targets are the same path, or one inside the other,
//     never run at once.
// At most twice as many entries as threads are handed out and not finished,
// so the memory held is bounded by the threads' own buffers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vt::package {

class EntryPool;

// What a running entry may ask of the pool.
class EntryTurn {
 public:
  EntryTurn(EntryPool& pool, int64_t index) : pool_(pool), index_(index) {}
  // Waits until every entry before this one has been written. False when
  // one of them failed: this entry then stops and changes nothing.
  bool Wait();
  // This entry created the new file `path` ahead of its turn.
  void Made(const std::string& path);

 private:
  EntryPool& pool_;
  int64_t index_;
};

class EntryPool {
 public:
  // Writes one entry on the thread numbered `worker` (below workers()).
  using Job = std::function<Error(size_t worker, EntryTurn& turn)>;

  // The threads the pool runs: the machine's cores, 2 to 4.
  static size_t DefaultThreads();

  explicit EntryPool(size_t threads);
  // Waits for the threads (see Finish).
  ~EntryPool();
  EntryPool(const EntryPool&) = delete;
  EntryPool& operator=(const EntryPool&) = delete;

  // How many per-thread states the jobs need: the threads started, or 1
  // when none could be and Submit writes each entry on the caller's thread.
  size_t workers() const;

  // Hands out the entry numbered `index` (increasing from call to call) that
  // writes `target`; waits while the pool is full or an entry of a related
  // target runs. False, with nothing handed out, once an entry has failed:
  // the caller stops walking then.
  bool Submit(int64_t index, std::string target, Job job);
  // Waits until every entry handed out has been written, for work the
  // caller does itself in archive order (creating a directory). False once
  // an entry has failed.
  bool WaitIdle();
  // Records the caller's own failure at entry `index`.
  void Fail(int64_t index, Error err);
  // Waits for every entry handed out, removes the files made ahead of their
  // turn by entries after the first failing one, and gives that entry's
  // failure, or nothing.
  Error Finish();

 private:
  friend class EntryTurn;
  struct Pending {
    int64_t index;
    std::string target;
    Job job;
  };

  void run(size_t worker);
  bool relatedBusy(const std::string& target) const;
  void record(int64_t index, Error err);
  bool failedBefore(int64_t index) const { return failed_at_ >= 0 && failed_at_ < index; }
  bool waitTurn(int64_t index);
  void made(int64_t index, const std::string& path);

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  std::vector<std::string> busy_;  // targets handed out and not finished
  std::set<int64_t> unfinished_;   // their entries' numbers
  std::vector<std::pair<int64_t, std::string>> made_ahead_;
  size_t capacity_;
  bool closing_ = false;
  bool finished_ = false;
  int64_t failed_at_ = -1;
  Error failure_;
  std::vector<std::thread> threads_;
};

}  // namespace vt::package
