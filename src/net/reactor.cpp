/*
 * Drives coroutines from epoll events on a single thread. A coroutine that awaits a socket leaves
 * a pointer to its Waiter there; an event, a passed deadline or a cancellation hands that Waiter
 * to Complete, which queues the coroutine, and RunReady resumes it from the loop. As registration
 * is edge triggered, each socket remembers its own readiness: events set the flags and only a call
 * that would block clears them. Other threads enter through Post, which wakes the loop by an
 * eventfd.
 */
#include "net/reactor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vt::net {

using std::chrono::milliseconds;

namespace {

constexpr uint32_t kHangup = EPOLLRDHUP | EPOLLHUP | EPOLLERR;
// The key of the wake-up descriptor: no registered descriptor has it.
constexpr uint64_t kWakeKey = ~uint64_t{0};

}  // namespace

Reactor::Reactor() : scratch_(kScratch), body_scratch_(kScratch) {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (ep_ < 0 || wake_fd_ < 0) {
    error_ = Error::New("epoll: " + ErrnoText(errno));
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

Reactor::~Reactor() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (ep_ >= 0) ::close(ep_);
}

// The key holds the descriptor in its low half and the slot's generation in its high half:
// descriptor 7 at generation 3 gives 0x300000007. Each Add raises the generation, so events queued
// for an earlier user of the number no longer match.
void Reactor::Add(int fd, uint32_t events, Pollable* p, bool level) {
  if (static_cast<size_t>(fd) >= slots_.size()) slots_.resize(fd + 64);
  Slot& s = slots_[fd];
  s.p = p;
  ++s.gen;
  epoll_event ev{};
  ev.events = events | (level ? 0u : static_cast<uint32_t>(EPOLLET));
  ev.data.u64 = static_cast<uint64_t>(fd) | (static_cast<uint64_t>(s.gen) << 32);
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
}

void Reactor::Remove(int fd) {
  ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
  if (static_cast<size_t>(fd) < slots_.size()) slots_[fd].p = nullptr;
}

void Reactor::Dispatch(uint64_t key, uint32_t events) {
  if (key == kWakeKey) {
    uint64_t n;
    // The wake-up descriptor is level triggered, so its counter has to be read down to zero or
    // epoll_wait would keep returning.
    while (::read(wake_fd_, &n, sizeof n) > 0) {
    }
    return;
  }
  const size_t fd = key & 0xffffffffu;
  const uint32_t gen = static_cast<uint32_t>(key >> 32);
  // An event for a descriptor closed (and perhaps reused) since it was
  // queued belongs to nobody.
  if (fd >= slots_.size() || slots_[fd].gen != gen || slots_[fd].p == nullptr) return;
  slots_[fd].p->OnEvents(events);
}

// Clears the sockets' pointers first, so a wait on two sockets is finished once even if both
// become ready. Queueing instead of resuming lets callers walk the socket list without a coroutine
// changing it underneath them.
void Reactor::Complete(Waiter& w, int error, int which) {
  for (AsyncSocket* s : w.on) {
    if (s != nullptr && s->waiter_ == &w) s->waiter_ = nullptr;
  }
  w.on[0] = w.on[1] = nullptr;
  w.error = error;
  w.which = which;
  ready_.push_back(w.handle);
}

void Reactor::RunReady() {
  while (!ready_.empty()) {
    auto h = ready_.front();
    // Popped before the resume, as the coroutine may queue others; the loop runs those too.
    ready_.pop_front();
    h.resume();
  }
}

void Reactor::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(posted_mu_);
    // Queued before the wake-up is written; the other way round, the loop could wake, find nothing
    // and sleep again.
    posted_.push_back(std::move(fn));
  }
  uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full, so a wake-up is pending anyway.
  }
}

void Reactor::RunPosted() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard<std::mutex> lock(posted_mu_);
    // Taken out under the lock but run without it, so a function may itself call Post; what it
    // adds runs in the next round.
    fns.swap(posted_);
  }
  for (auto& fn : fns) {
    fn();
    RunReady();
  }
}

void Reactor::SetTick(milliseconds tick, std::function<void()> on_tick) {
  tick_ = tick;
  on_tick_ = std::move(on_tick);
}

// Milliseconds for epoll_wait: -1 sleeps until an event when no tick is needed, and an overdue
// tick gives 0. With a 1000 ms tick due in 250 ms it returns 250.
int Reactor::NextTimeout() const {
  if (sockets_.empty() && !keep_ticking_) return -1;
  auto left = std::chrono::duration_cast<milliseconds>(next_tick_ - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, tick_.count()));
}

void Reactor::Sweep(Clock::time_point now) {
  for (size_t i = 0; i < sockets_.size(); ++i) {
    AsyncSocket* s = sockets_[i];
    if (s->waiter_ == nullptr) continue;
    auto deadline = s->EffectiveDeadline();
    if (deadline && now >= *deadline) Complete(*s->waiter_, ETIMEDOUT);
  }
}

void Reactor::CancelAll() {
  // Set before the waits are ended, so a coroutine that awaits again after waking gets ECANCELED
  // at once instead of suspending.
  cancelled_ = true;
  for (size_t i = 0; i < sockets_.size(); ++i) {
    AsyncSocket* s = sockets_[i];
    ::shutdown(s->fd_, SHUT_RDWR);
    if (s->waiter_ != nullptr) Complete(*s->waiter_, ECANCELED);
  }
}

void Reactor::Run(const std::function<bool()>& done) {
  epoll_event events[128];
  next_tick_ = Clock::now() + tick_;
  RunReady();
  while (!done()) {
    int n = ::epoll_wait(ep_, events, 128, NextTimeout());
    // If epoll_wait fails, as when a signal interrupts it, n is -1 and no event is handled, but
    // posted functions and the tick still get their turn.
    for (int i = 0; i < n; ++i) {
      Dispatch(events[i].data.u64, events[i].events);
      RunReady();
    }
    RunPosted();
    auto now = Clock::now();
    if (now >= next_tick_) {
      // Counted from now, so ticks missed during a long round are not made up one by one.
      next_tick_ = now + tick_;
      Sweep(now);
      RunReady();
      if (on_tick_) on_tick_();
      RunReady();
    }
  }
}

AsyncSocket::AsyncSocket(Reactor& r, int fd) : r_(r), fd_(fd) {
  int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  index_ = r_.sockets_.size();
  r_.sockets_.push_back(this);
  // Both directions are registered once for the socket's life, so a wait needs no epoll_ctl call.
  r_.Add(fd_, EPOLLIN | EPOLLOUT | EPOLLRDHUP, this);
}

AsyncSocket::~AsyncSocket() {
  // Ends a pending wait while the socket still exists, so the Waiter keeps no pointer to it.
  if (waiter_ != nullptr) r_.Complete(*waiter_, ECANCELED);
  // Fills the gap with the last entry, so removal takes constant time: destroying A in [A, B, C]
  // leaves [C, B], with C's index updated to 0.
  AsyncSocket* last = r_.sockets_.back();
  r_.sockets_[index_] = last;
  last->index_ = index_;
  r_.sockets_.pop_back();
  r_.Remove(fd_);
  ::close(fd_);
}

void AsyncSocket::SetStall(milliseconds stall) {
  stall_ = stall;
  // Restarts the clock; otherwise time spent idle before the limit was set would count against it.
  progress_ = Clock::now();
}

// The earlier of the two limits. With a deadline 30 s away, a 10 s stall and the last byte 4 s
// ago, the wait ends in 6 s.
std::optional<Clock::time_point> AsyncSocket::EffectiveDeadline() const {
  std::optional<Clock::time_point> d = deadline_;
  if (stall_.count() > 0) {
    auto s = progress_ + stall_;
    if (!d || s < *d) d = s;
  }
  return d;
}

ssize_t AsyncSocket::Recv(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got > 0) progress_ = Clock::now();
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Only here is the flag cleared: epoll reports a new edge only for new arrivals, so while
      // unread bytes may remain the socket has to stay marked ready.
      ready_ &= ~kIn;
      return -EAGAIN;
    }
    return -errno;
  }
}

ssize_t AsyncSocket::Send(const iovec* iov, int count) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = count;
  for (;;) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE instead of a signal. The count may fall short of
    // the total, and the caller has to send the rest.
    ssize_t sent = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (sent > 0) progress_ = Clock::now();
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ready_ &= ~kOut;
      return -EAGAIN;
    }
    return -errno;
  }
}

bool AsyncSocket::PeerGone() {
  if (!hangup_) return false;
  char c;
  // Peeks, so a byte still waiting stays for the next Recv and means the peer is not gone yet.
  ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void AsyncSocket::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool AsyncSocket::Ready(uint32_t want) const {
  if ((want & kIn) && (ready_ & kIn)) return true;
  if ((want & kOut) && (ready_ & kOut)) return true;
  // A failed or hung-up socket is ready for anything: the next call says so.
  return hangup_ && (want & (kIn | kOut | kGone));
}

void AsyncSocket::OnEvents(uint32_t events) {
  if (events & (EPOLLIN | kHangup)) ready_ |= kIn;
  if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) ready_ |= kOut;
  if (events & kHangup) hangup_ = true;
  // The flags above are kept even when nobody waits, as the edge will not be reported again; the
  // next wait finds them.
  if (waiter_ == nullptr) return;
  Waiter& w = *waiter_;
  for (int i = 0; i < 2; ++i) {
    if (w.on[i] == this && Ready(w.want[i])) return r_.Complete(w, 0, i);
  }
}

// Returning true skips the suspension. For each socket readiness is checked before the deadline,
// so data that has arrived wins over a deadline that has passed, and the first socket wins when
// both are ready.
bool AsyncSocket::Awaiter::await_ready() {
  if (a.r_.cancelled_) {
    w.error = ECANCELED;
    return true;
  }
  AsyncSocket* socks[2] = {&a, b};
  uint32_t wants[2] = {a_want, b_want};
  for (int i = 0; i < 2; ++i) {
    if (socks[i] == nullptr) continue;
    if (socks[i]->Ready(wants[i])) {
      w.which = i;
      return true;
    }
    auto deadline = socks[i]->EffectiveDeadline();
    if (deadline && Clock::now() >= *deadline) {
      w.error = ETIMEDOUT;
      return true;
    }
  }
  return false;
}

void AsyncSocket::Awaiter::await_suspend(std::coroutine_handle<> h) {
  w.handle = h;
  w.on[0] = &a;
  w.want[0] = a_want;
  // A socket holds one Waiter, so two coroutines must not wait on it at once: the second would
  // replace the first. The Waiter lives in the suspended coroutine's frame, which must outlast the
  // wait.
  a.waiter_ = &w;
  if (b != nullptr) {
    w.on[1] = b;
    w.want[1] = b_want;
    b->waiter_ = &w;
  }
}

}  // namespace vt::net
