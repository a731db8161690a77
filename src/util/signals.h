// SignalWatch takes signals away from their default actions for the whole
// process and makes them readable from a descriptor (signalfd), so that an
// event loop sees them beside its sockets. Build it on the main thread before
// any other thread starts: threads inherit the blocked set, and a thread
// that left them unblocked would still die of them. Programs the process
// runs start with nothing blocked (util/proc). Next is for one thread.
#pragma once

#include <initializer_list>

namespace vt {

class SignalWatch {
 public:
  explicit SignalWatch(std::initializer_list<int> signals);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The descriptor to wait on; -1 when it could not be made (the signals
  // then keep their default actions).
  int fd() const { return fd_; }
  // The next signal that has arrived; 0 when none is pending.
  int Next();

 private:
  int fd_ = -1;
};

// "SIGTERM", "SIGINT" or "SIGHUP"; "a signal" for others.
const char* SignalName(int sig);

}  // namespace vt
