// Reactor is the connection server's event loop: one epoll set and the one
// thread that drives it (the I/O thread). Every AsyncSocket is waited for
// there, and every coroutine of the server runs there; other threads reach
// the loop only through Post. Waits end when the socket is ready, when its
// deadline passes (checked on each tick) or when they are cancelled; a
// finished wait resumes its coroutine from the loop, never from inside the
// code that finished it.
//
// AsyncSocket is a non-blocking descriptor registered with the reactor (edge
// triggered), with an optional deadline and an optional stall time-out (the
// longest wait without a byte moved). It closes the descriptor when it goes.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <sys/uio.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "net/socket.h"

namespace vt::net {

class AsyncSocket;

// What a descriptor registered with the reactor is told.
class Pollable {
 public:
  virtual void OnEvents(uint32_t events) = 0;

 protected:
  ~Pollable() = default;
};

// A coroutine waiting on up to two sockets, and why it woke: 0 when a
// socket became ready (`which` says which one), else ETIMEDOUT or ECANCELED.
struct Waiter {
  std::coroutine_handle<> handle;
  AsyncSocket* on[2] = {nullptr, nullptr};
  uint32_t want[2] = {0, 0};
  int error = 0;
  int which = 0;
};

class Reactor {
 public:
  Reactor();
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;
  // Why the loop could not be set up; nothing when it was.
  const Error& error() const { return error_; }

  // Runs events, posted functions and ticks until `done` says so; `done` is
  // asked after each round.
  void Run(const std::function<bool()>& done);
  // Any thread: runs fn on the I/O thread soon.
  void Post(std::function<void()> fn);
  // How often deadlines are checked and on_tick runs while sockets are open
  // (or while KeepTicking is on).
  void SetTick(std::chrono::milliseconds tick, std::function<void()> on_tick);
  void KeepTicking(bool on) { keep_ticking_ = on; }

  // Registers fd (level triggered when `level`, else edge triggered).
  void Add(int fd, uint32_t events, Pollable* p, bool level = false);
  void Remove(int fd);

  // From now on every wait ends at once with ECANCELED, and every socket is
  // shut down both ways, so that threads using one wake as well.
  void CancelAll();
  bool cancelled() const { return cancelled_; }
  size_t sockets() const { return sockets_.size(); }

  // Two buffers that any coroutine may use between two suspensions.
  char* scratch() { return scratch_.data(); }
  char* body_scratch() { return body_scratch_.data(); }
  static constexpr size_t kScratch = 64 * 1024;

  // Ends a wait: detaches it from its sockets and queues its coroutine.
  void Complete(Waiter& w, int error, int which = 0);
  // Resumes the coroutines whose waits have ended (the loop does so after
  // every event; a caller that needs their effect at once may too).
  void RunReady();

 private:
  friend class AsyncSocket;
  struct Slot {
    Pollable* p = nullptr;
    uint32_t gen = 0;
  };
  void Dispatch(uint64_t key, uint32_t events);
  void RunPosted();
  void Sweep(Clock::time_point now);
  int NextTimeout() const;

  int ep_ = -1;
  int wake_fd_ = -1;
  std::vector<Slot> slots_;
  std::vector<AsyncSocket*> sockets_;
  std::deque<std::coroutine_handle<>> ready_;
  std::mutex posted_mu_;
  std::vector<std::function<void()>> posted_;  // guarded by posted_mu_
  std::chrono::milliseconds tick_{1000};
  std::function<void()> on_tick_;
  Clock::time_point next_tick_{};
  bool keep_ticking_ = false;
  bool cancelled_ = false;
  std::vector<char> scratch_, body_scratch_;
  Error error_;
};

class AsyncSocket final : private Pollable {
 public:
  // Takes fd (made non-blocking) and registers it.
  AsyncSocket(Reactor& r, int fd);
  ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  Reactor& reactor() { return r_; }
  int fd() const { return fd_; }

  // The deadline of every wait from now on; nothing for none.
  void SetDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  // The longest a wait may last since a byte last moved; 0 for no limit.
  void SetStall(std::chrono::milliseconds stall);

  // One recv or sendmsg: bytes moved, or -errno (-EAGAIN when it would wait).
  ssize_t Recv(char* buf, size_t n);
  ssize_t Send(const iovec* iov, int count);
  // Whether the peer has finished sending or the connection has failed: a
  // hang-up seen and nothing left to read.
  bool PeerGone();
  void ShutdownWrite();
  // Ends the current wait, if any, with ECANCELED.
  void Cancel() {
    if (waiter_ != nullptr) r_.Complete(*waiter_, ECANCELED);
  }
  // Marks events as not ready until the reactor reports them (a connect
  // under way is not writable yet).
  void NotReady(uint32_t events) { ready_ &= ~events; }

  // Events to wait for.
  static constexpr uint32_t kIn = 1, kOut = 2, kGone = 4;
  // Awaitable: 0 when the socket is ready for `want`, else ETIMEDOUT or
  // ECANCELED.
  auto Wait(uint32_t want) { return Awaiter{*this, want, nullptr, 0}; }
  // Awaitable over two sockets; Waiter::which names the one that is ready.
  struct Awaiter {
    AsyncSocket& a;
    uint32_t a_want;
    AsyncSocket* b;
    uint32_t b_want;
    Waiter w{};
    bool await_ready();
    void await_suspend(std::coroutine_handle<> h);
    Waiter await_resume() { return w; }
  };

 private:
  friend class Reactor;
  void OnEvents(uint32_t events) override;
  bool Ready(uint32_t want) const;
  std::optional<Clock::time_point> EffectiveDeadline() const;

  Reactor& r_;
  int fd_;
  size_t index_ = 0;  // in r_.sockets_
  Waiter* waiter_ = nullptr;
  uint32_t ready_ = kIn | kOut;  // what may not block; cleared on EAGAIN
  bool hangup_ = false;          // a hang-up or error has been seen
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds stall_{0};
  Clock::time_point progress_ = Clock::now();
};

inline auto WaitAny(AsyncSocket& a, uint32_t a_want, AsyncSocket& b, uint32_t b_want) {
  return AsyncSocket::Awaiter{a, a_want, &b, b_want};
}

}  // namespace vt::net
