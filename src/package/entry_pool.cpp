#include "package/entry_pool.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "util/fs.h"

namespace vt::package {

namespace {

// a is b, or one of them lies inside the other.
bool related(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  return longer.size() == shorter.size() || longer[shorter.size()] == '/';
}

}  // namespace

bool EntryTurn::Wait() { return pool_.waitTurn(index_); }

void EntryTurn::Made(const std::string& path) { pool_.made(index_, path); }

size_t EntryPool::DefaultThreads() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
}

EntryPool::EntryPool(size_t threads) : capacity_(std::max<size_t>(threads, 1)) {
  for (size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this, i] { run(i); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: Submit then writes on the caller's
    }
  }
}

// A caller that wants the outcome has called Finish; here the threads are
// joined and the files made ahead removed.
EntryPool::~EntryPool() { Finish().IgnoreError("a caller that wants the outcome called Finish"); }

size_t EntryPool::workers() const { return std::max<size_t>(threads_.size(), 1); }

bool EntryPool::relatedBusy(const std::string& target) const {
  return std::any_of(busy_.begin(), busy_.end(),
                     [&](const std::string& b) { return related(b, target); });
}

void EntryPool::record(int64_t index, Error err) {
  if (failed_at_ < 0 || index < failed_at_) {
    failed_at_ = index;
    failure_ = std::move(err);
  }
}

bool EntryPool::Submit(int64_t index, std::string target, Job job) {
  if (threads_.empty()) {
    // In order on this thread: every entry is in its turn.
    if (failed_at_ >= 0) return false;
    EntryTurn turn(*this, index);
    Error err = job(0, turn);
    if (!err.ok()) record(index, std::move(err));
    return failed_at_ < 0;
  }
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(
      lock, [&] { return failed_at_ >= 0 || (queue_.size() < capacity_ && !relatedBusy(target)); });
  if (failed_at_ >= 0) return false;
  busy_.push_back(target);
  unfinished_.insert(index);
  queue_.push_back({index, std::move(target), std::move(job)});
  changed_.notify_all();
  return true;
}

bool EntryPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return failed_at_ >= 0 || unfinished_.empty(); });
  return failed_at_ < 0;
}

void EntryPool::Fail(int64_t index, Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  record(index, std::move(err));
  changed_.notify_all();
}

bool EntryPool::waitTurn(int64_t index) {
  if (threads_.empty()) return true;
  std::unique_lock<std::mutex> lock(mu_);
  // Entries are taken from the queue in order, so every entry before this
  // one is running or done, and the first of them never waits.
  changed_.wait(lock, [&] { return failedBefore(index) || *unfinished_.begin() == index; });
  return !failedBefore(index);
}

void EntryPool::made(int64_t index, const std::string& path) {
  if (threads_.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  made_ahead_.emplace_back(index, path);
}

Error EntryPool::Finish() {
  if (finished_) return failed_at_ >= 0 ? failure_ : Error();
  finished_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    changed_.notify_all();
  }
  for (std::thread& t : threads_) t.join();
  if (failed_at_ < 0) return {};
  // Newest first, though no two of these files are related.
  for (auto it = made_ahead_.rbegin(); it != made_ahead_.rend(); ++it) {
    // The entry's failure is what is reported; a file that stays lies in the
    // unpacking's own directory, which its caller removes with the failure.
    if (it->first > failed_at_)
      fs::Remove(it->second).IgnoreError("the entry's failure is reported");
  }
  return failure_;
}

void EntryPool::run(size_t worker) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    // An entry after the first failure cannot change the outcome.
    Error err;
    if (!failedBefore(next.index)) {
      lock.unlock();
      EntryTurn turn(*this, next.index);
      err = next.job(worker, turn);
      next.job = nullptr;  // what it holds goes outside the lock
      lock.lock();
    }
    busy_.erase(std::find(busy_.begin(), busy_.end(), next.target));
    unfinished_.erase(next.index);
    if (!err.ok()) record(next.index, std::move(err));
    if (failed_at_ < 0) {
      // A file made ahead of its turn stays once every entry up to its own
      // has been written.
      const int64_t first =
          unfinished_.empty() ? std::numeric_limits<int64_t>::max() : *unfinished_.begin();
      std::erase_if(made_ahead_, [&](const auto& m) { return m.first < first; });
    }
    changed_.notify_all();
  }
}

}  // namespace vt::package
