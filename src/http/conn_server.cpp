/*
 * Accepts client connections on one or more listeners and carries each through its requests on one
 * event loop, handing blocking work to a pool of threads. A descriptor goes from AcceptFrom
 * through Start to the coroutine Run, which loops over requests in ServeConn; Carry asks the
 * port's handler what to do and then answers, proxies or waits for a worker. The counters, lists
 * and queues belong to the loop's thread, so Drain and the workers reach them by posting to the
 * reactor. Listeners and watched descriptors must be added before Serve, which registers them
 * once.
 */
#include "http/conn_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "http/async_exchange.h"
#include "http/framing.h"
#include "http/proxy.h"
#include "util/logger.h"

namespace vt::http {

namespace beast = boost::beast;
using std::chrono::milliseconds;

namespace {

// Request headers may be as large as this; browsers' cookies stay far below.
constexpr size_t kMaxHeaderBytes = 1 << 20;
// How long a closing connection keeps reading what the client still sends,
// so that the kernel does not answer it with a reset that could destroy our
// answer before the client has read it.
constexpr milliseconds kLingerTime{500};
// Connections taken off a listener's queue in one go, so that one busy
// listener cannot hold the loop.
constexpr int kAcceptBatch = 64;
// How long a listener rests after the system ran short of buffers or memory.
constexpr milliseconds kAcceptRest{100};
// The least time between two log lines about the same shortage.
constexpr milliseconds kLogEvery{10000};

// Descriptors the connections may take: the open-file limit less a reserve
// for the log, the listeners and the workers' own files and connections.
int ConnectionBudget() {
  rlimit rl{};
  // Zero means no budget: AcceptFrom then skips its check.
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  const int soft = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 30));
  // A limit of 1024 gives a reserve of 128 and a budget of 896. A limit of 40 would leave 8 after
  // the smallest reserve of 32, so the floor of 16 applies.
  const int reserve = std::clamp(soft / 8, 32, 256);
  return std::max(soft - reserve, 16);
}

// An address of another family gives an empty string, which the per-client counts would then share
// as one client.
std::string IPOf(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
  } else if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, host,
                sizeof host);
  }
  return host;
}

uint16_t PortOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

// How often deadlines are checked: a tenth of the shortest time-out, between
// 10 ms and a second.
milliseconds TickFor(const Limits& l) {
  milliseconds shortest = l.header_timeout;
  for (milliseconds t : {l.stall_timeout, l.idle_timeout}) {
    // A time-out of zero is switched off and must not pull the tick down to its minimum.
    if (t.count() > 0) shortest = std::min(shortest, t);
  }
  return std::clamp(shortest / 10, milliseconds(10), milliseconds(1000));
}

}  // namespace

struct ConnServer::Port final : net::Pollable {
  Port(ConnServer& s, net::Listener& l, HandlerFunc h)
      : server(s), listener(l), handler(std::move(h)) {}
  void OnEvents(uint32_t) override { server.AcceptFrom(*this); }

  ConnServer& server;
  net::Listener& listener;
  HandlerFunc handler;
  // True while the listener is out of the reactor; Tick puts it back once resume has passed.
  bool paused = false;
  net::Clock::time_point resume{};
};

struct ConnServer::Conn {
  Conn(net::Reactor& r, int fd, Port& p) : sock(r, fd), port(p) {}

  net::AsyncSocket sock;
  Port& port;
  std::string ip;    // the client's address: its connections are counted by it
  std::string peer;  // ip:port, for log lines
  Input in;
  net::Clock::time_point accepted = net::Clock::now();
  // Valid only while reusable is true; SetReusable keeps the two in step.
  std::list<Conn*>::iterator reusable_at;
  bool reusable = false;
  bool answered = false;  // a request has been read: close with a linger
};

// Hands a request to a worker (bounded work in its turn) and resumes once
// the worker is done: how the work ended, nothing when no worker could take
// it or bounded work was refused.
struct ConnServer::OnWorker {
  // This object lives in the suspended coroutine's frame, so the references and the pointers to it
  // in the queue hold until the coroutine is resumed.
  ConnServer& server;
  Conn& c;
  RequestParser& parser;
  const WorkFunc& fn;
  bool bounded;
  std::coroutine_handle<> handle{};
  std::optional<WorkDone> done{};

  bool await_ready() const noexcept { return false; }
  // Returning false resumes the coroutine at once with done still empty, which Carry answers with
  // a 503.
  bool await_suspend(std::coroutine_handle<> h) {
    handle = h;
    return bounded ? server.AdmitBounded(*this) : Start();
  }
  std::optional<WorkDone> await_resume() { return std::move(done); }

  // False when no worker could take the job.
  bool Start() {
    // The worker fills done before it posts, and the coroutine is resumed only from the loop, so
    // the two threads never use done at the same time.
    return server.pool_.Submit([this] {
      done = server.Work(c, parser, fn);
      server.reactor_.Post([this] { server.Finished(*this); });
    });
  }
};

struct ConnServer::Watched final : net::Pollable {
  Watched(int f, std::function<void()> fn) : fd(f), on_readable(std::move(fn)) {}
  void OnEvents(uint32_t) override { on_readable(); }

  int fd;
  std::function<void()> on_readable;
};

// The spare descriptor is held open so that AcceptWithSpare can give it up when the process has
// none left.
ConnServer::ConnServer(Limits limits)
    : limits_(limits),
      pool_(limits.max_workers, limits.worker_linger),
      spare_fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

ConnServer::ConnServer(HandlerFunc handler, Limits limits) : ConnServer(limits) {
  default_handler_ = std::move(handler);
}

ConnServer::~ConnServer() {
  // Waits until a running Serve has returned, since its loop and workers still use the members
  // destroyed after this.
  Stop();
  if (spare_fd_ >= 0) ::close(spare_fd_);
}

void ConnServer::Add(net::Listener& listener, HandlerFunc handler) {
  ports_.push_back(std::make_unique<Port>(*this, listener, std::move(handler)));
}

Error ConnServer::Serve(net::Listener& listener) {
  Add(listener, default_handler_);
  return Serve();
}

Error ConnServer::Serve() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return Error::New("http: Server closed");
    serving_ = true;
  }
  failed_ = reactor_.error();
  max_conns_ = limits_.max_conns > 0 ? limits_.max_conns : ConnectionBudget();
  for (auto& p : ports_) {
    int flags = ::fcntl(p->listener.fd(), F_GETFL, 0);
    ::fcntl(p->listener.fd(), F_SETFL, flags | O_NONBLOCK);
    // Level-triggered, because AcceptFrom may leave connections queued after a full batch and must
    // be called again for them.
    reactor_.Add(p->listener.fd(), EPOLLIN, p.get(), /*level=*/true);
  }
  for (auto& w : watched_) reactor_.Add(w->fd, EPOLLIN, w.get(), /*level=*/true);
  reactor_.SetTick(TickFor(limits_), [this] { Tick(); });
  if (failed_.ok()) {
    // The function given to Run decides when the loop ends. On the first call that finds the end
    // due, it stops accepting and cancels the sockets; after that the loop runs on until the last
    // connection's coroutine has finished.
    reactor_.Run([&] {
      if (!ending_ && EndNow()) {
        ending_ = true;
        StopAccepting(false);
        for (auto& w : watched_) reactor_.Remove(w->fd);
        reactor_.CancelAll();
        // Bounded jobs that have not started never will.
        for (OnWorker* w : bounded_queue_) {
          // These coroutines wait on the queue and not on a socket, so cancelling sockets does not
          // wake them. Each is resumed with done empty; otherwise conns_ would never reach zero.
          --client_jobs_[w->c.ip].waiting;
          ForgetClientJobs(w->c.ip);
          reactor_.Post([h = w->handle] { h.resume(); });
        }
        bounded_queue_.clear();
      }
      return ending_ && conns_ == 0;
    });
  }
  // Workers are joined before serving_ is cleared, so Stop returns only when no thread of the pool
  // is at work.
  pool_.Join();
  std::lock_guard<std::mutex> lock(mu_);
  serving_ = false;
  done_.notify_all();
  return stopping_ || failed_.ok() ? Error::New("http: Server closed") : failed_;
}

void ConnServer::Stop() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  stop_requested_ = true;
  if (!serving_) return;
  // An empty job wakes the loop, which might otherwise sleep on without noticing the request. Stop
  // must not be called on the loop's own thread: it would wait for itself.
  reactor_.Post([] {});
  done_.wait(lock, [&] { return !serving_; });
}

void ConnServer::Drain(milliseconds grace) {
  // Posted so that the flags and lists change on the loop's thread, whichever thread calls Drain.
  reactor_.Post([this, grace] {
    if (draining_ || ending_) return;
    draining_ = true;
    drain_until_ = net::Clock::now() + grace;
    StopAccepting(true);
    // Connections that wait for a request have nothing to lose and are closed at once; those in
    // the middle of one go on.
    while (EvictOne()) {
    }
    reactor_.KeepTicking(true);
  });
}

void ConnServer::Watch(int fd, std::function<void()> on_readable) {
  watched_.push_back(std::make_unique<Watched>(fd, std::move(on_readable)));
}

bool ConnServer::EndNow() {
  if (stop_requested_ || !failed_.ok()) return true;
  // A drain ends as soon as no request is with a worker or waiting for one, or when the grace runs
  // out. Whatever is still open is then cancelled.
  return draining_ && (on_worker_ == 0 || net::Clock::now() >= drain_until_);
}

void ConnServer::StopAccepting(bool refuse) {
  for (auto& p : ports_) {
    if (!p->paused) reactor_.Remove(p->listener.fd());
    p->paused = true;
    // A time that never comes keeps Tick from putting the listener back.
    p->resume = net::Clock::time_point::max();
    // A listening socket shut down for reading stops listening: connection
    // attempts are refused instead of waiting in its queue.
    if (refuse) ::shutdown(p->listener.fd(), SHUT_RD);
  }
}

void ConnServer::Log(const std::string& key, const std::string& line) {
  auto now = net::Clock::now();
  // Keys contain client addresses, so the table is emptied past 1000 entries to bound its memory.
  // The price is that a line may be repeated early.
  if (logged_.size() > 1000) logged_.clear();
  auto [it, fresh] = logged_.try_emplace(key, now);
  if (!fresh && now - it->second < kLogEvery) return;
  it->second = now;
  logf("%s", line.c_str());
}

void ConnServer::AcceptFrom(Port& port) {
  for (int i = 0; i < kAcceptBatch && failed_.ok(); ++i) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(port.listener.fd(), reinterpret_cast<sockaddr*>(&ss), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // Over the budget, the oldest waiting connection makes room.
      if (max_conns_ > 0 && reactor_.sockets() + files_ >= static_cast<size_t>(max_conns_) &&
          !EvictOne()) {
        ::close(fd);
        Log("budget", "http: " + std::to_string(max_conns_) +
                          " connections open, none waiting; refusing new ones");
        continue;
      }
      Start(port, fd, ss);
      continue;
    }
    const int err = errno;
    // The queue is empty; the reactor calls again when a connection arrives.
    if (err == EAGAIN || err == EWOULDBLOCK) return;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err == EMFILE || err == ENFILE) {
      // accept reports the shortage whether or not a connection waits.
      fd = AcceptWithSpare(port, ss);
      if (fd >= 0) {
        Start(port, fd, ss);
        continue;
      }
      if (errno == EAGAIN) return;
      Log("emfile", "http: Accept error: accept: " + ErrnoText(err) + "; refusing connections");
      if (errno == ECONNREFUSED) continue;
    } else if (err != ENOBUFS && err != ENOMEM) {
      // An error that is none of the known shortages ends the whole server: EndNow sees failed_,
      // and Serve returns it.
      failed_ = Error::New("accept: " + ErrnoText(err));
      return;
    } else {
      Log("nobufs", "http: Accept error: accept: " + ErrnoText(err) + "; retrying in " +
                        std::to_string(kAcceptRest.count()) + "ms");
    }
    // Rest rather than spin on a queue that cannot be emptied now.
    reactor_.Remove(port.listener.fd());
    port.paused = true;
    port.resume = net::Clock::now() + kAcceptRest;
    reactor_.KeepTicking(true);
    return;
  }
}

// Accepts one connection in the place of the spare descriptor, then frees a descriptor by closing
// an idle connection so that the spare can be opened again. When none is idle, the newcomer is
// closed instead, which is reported as ECONNREFUSED.
int ConnServer::AcceptWithSpare(Port& port, sockaddr_storage& ss) {
  if (spare_fd_ < 0) {
    errno = EMFILE;
    return -1;
  }
  ::close(spare_fd_);
  socklen_t len = sizeof ss;
  int fd = ::accept4(port.listener.fd(), reinterpret_cast<sockaddr*>(&ss), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
  int err = errno;
  if (fd >= 0 && !EvictOne()) {
    ::close(fd);
    fd = -1;
    err = ECONNREFUSED;
  }
  spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Reopening the spare may overwrite errno, which carries the outcome to the caller.
  errno = err;
  return fd;
}

bool ConnServer::EvictOne() {
  if (reusable_.empty()) return false;
  // The front has waited longest, since SetReusable adds at the back.
  Conn* c = reusable_.front();
  // Taken off the list first, so that a second eviction cannot pick the same connection while its
  // coroutine ends.
  SetReusable(*c, false);
  c->sock.Cancel();
  // The connection's coroutine ends now and closes the descriptor, before
  // the next accept needs it.
  reactor_.RunReady();
  return true;
}

void ConnServer::SetReusable(Conn& c, bool reusable) {
  // A repeated call changes nothing, so Run may clear the mark again after an eviction already
  // has.
  if (c.reusable == reusable) return;
  c.reusable = reusable;
  if (reusable) {
    c.reusable_at = reusable_.insert(reusable_.end(), &c);
  } else {
    reusable_.erase(c.reusable_at);
  }
}

void ConnServer::Start(Port& port, int fd, const sockaddr_storage& addr) {
  std::string ip = IPOf(addr);
  const int limit = limits_.max_conns_per_client;
  if (limit > 0) {
    auto it = per_client_.find(ip);
    if (it != per_client_.end() && it->second >= limit) {
      ::close(fd);
      Log("client " + ip,
          "http: " + ip + " has " + std::to_string(limit) + " connections open; refusing more");
      return;
    }
  }
  // Counted only once the connection is accepted for good; Run takes the count back when it ends.
  ++per_client_[ip];
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto c = std::make_unique<Conn>(reactor_, fd, port);
  // IPv6 addresses get brackets so that the port stands apart, as in "[::1]:5000". This must come
  // before ip is moved away below.
  c->peer = (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" +
            std::to_string(PortOf(addr));
  c->ip = std::move(ip);
  net::Spawn(Run(std::move(c)));
}

net::Co<void> ConnServer::Run(std::unique_ptr<Conn> c) {
  ++conns_;
  co_await ServeConn(*c);
  SetReusable(*c, false);
  auto it = per_client_.find(c->ip);
  if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
  // Closes the descriptor before the connection stops counting, because the loop may end as soon
  // as conns_ is zero.
  c.reset();
  if (--conns_ == 0) {
    // Memory is handed back on a later tick, and only if no connection has come by then.
    trim_pending_ = true;
    reactor_.KeepTicking(true);
  }
}

net::Co<void> ConnServer::ServeConn(Conn& c) {
  for (bool first = true;; first = false) {
    // Bytes left from the last read may already hold the next request; then there is nothing to
    // wait for and the connection must not be offered for eviction.
    if (c.in.size() == 0) {
      if (draining_) break;
      // Waiting for a request's first byte: the connection may be closed to
      // make room for others.
      c.sock.SetStall(milliseconds(0));
      if (first) {
        // Counted from the accept, so a new client has one header_timeout for its first byte and
        // its whole header together.
        c.sock.SetDeadline(c.accepted + limits_.header_timeout);
      } else if (limits_.idle_timeout.count() > 0) {
        c.sock.SetDeadline(net::Clock::now() + limits_.idle_timeout);
      } else {
        c.sock.SetDeadline(std::nullopt);
      }
      SetReusable(c, true);
      beast::error_code ec = co_await Fill(c.sock, c.in);
      SetReusable(c, false);
      // Nothing unread, nothing unanswered: the connection closes at once
      // (the descriptor may be wanted for another).
      if (ec) co_return;
    }
    // A later request gets a fresh limit from its first byte on, in place of the idle one.
    if (!first) c.sock.SetDeadline(net::Clock::now() + limits_.header_timeout);
    if (!co_await ServeRequest(c)) break;
  }
  if (c.answered) co_await LingeringClose(c);
}

net::Co<bool> ConnServer::ServeRequest(Conn& c) {
  // The parser lives only while a request does: a waiting connection holds
  // none.
  RequestParser parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(boost::none);
  beast::error_code ec = co_await ReadHeader(c.sock, c.in, parser);
  std::string refusal = ec ? BadRequestStatus(ec) : "";
  // A header can parse well and still frame its body in a way that CheckFraming rejects; it is
  // answered like a malformed one.
  if (!ec && !CheckFraming(parser.get()).ok()) refusal = "400 Bad Request";
  if (!refusal.empty()) {
    const std::string raw = ClosingAnswer(refusal);
    c.answered = true;
    co_await net::WriteAll(c.sock, {raw});
    co_return false;
  }
  // The client left or was too slow, so there is nobody to answer.
  if (ec) co_return false;
  // A request that arrives during a drain is refused, or new work could keep the drain from
  // ending.
  if (draining_) {
    const std::string raw = ClosingAnswer("503 Service Unavailable");
    c.answered = true;
    co_await net::WriteAll(c.sock, {raw});
    co_return false;
  }
  // From here on only a standstill ends the exchange, not its total length, so a long transfer may
  // take as long as it keeps moving.
  c.sock.SetDeadline(std::nullopt);
  c.sock.SetStall(limits_.stall_timeout);
  c.answered = true;
  co_return co_await Carry(c, parser);
}

net::Co<bool> ConnServer::Carry(Conn& c, RequestParser& parser) {
  AsyncExchange ex(c.sock, c.in, parser);
  ex.ip = c.ip;
  ex.stall = limits_.stall_timeout;
  ex.idle = limits_.idle_timeout;
  std::optional<std::string> panic;
  try {
    Outcome out = c.port.handler(ex.request());
    const Proxy* pass = out.proxy;
    if (out.work) {
      ++on_worker_;
      OnWorker on_worker{*this, c, parser, out.work, out.bounded};
      std::optional<WorkDone> done = co_await on_worker;
      --on_worker_;
      // The buffer may have grown while the body was read; an empty one gives its memory back.
      if (c.in.size() == 0) c.in.shrink_to_fit();
      if (!done) {
        ex.close = true;
        Response busy = TextResponse(http::status::service_unavailable, "503 Service Unavailable");
        co_await ex.Write(std::move(busy));
      } else if (done->file) {
        ex.close = !done->keep;
        // The open file takes a descriptor of its own, so it counts towards the budget that
        // AcceptFrom checks.
        ++files_;
        co_await ex.WriteFile(*done->file);
        --files_;
      } else if (done->pass_on == nullptr) {
        // The worker has written the answer itself, which ex does not know. Going on would reach
        // the check for a missing answer and send a second one.
        co_return done->keep;
      } else {
        pass = done->pass_on;
      }
    } else if (out.answer) {
      ex.close = ex.close || out.close;
      co_await ex.Write(std::move(*out.answer));
    }
    if (pass != nullptr) co_await pass->Serve(ex);
  } catch (const std::exception& e) {
    // A fault in one request ends its connection, not the daemon.
    panic = e.what();
  }
  // Handled here because C++ allows no co_await inside a catch block. If part of an answer is
  // already out, closing is all that is left to do.
  if (panic) {
    logf("http: panic serving %s: %s", c.peer.c_str(), panic->c_str());
    ex.close = true;
  }
  // Also covers a handler that returned neither work, an answer nor a proxy.
  if (!ex.responded) {
    Response fault = TextResponse(http::status::internal_server_error, "");
    co_await ex.Write(std::move(fault));
  }
  co_return ex.KeepAlive();
}

ConnServer::WorkDone ConnServer::Work(Conn& c, RequestParser& parser, const WorkFunc& fn) {
  // The worker borrows the descriptor; the connection keeps it.
  struct Borrowed {
    net::Socket s;
    ~Borrowed() { s.Release(); }
  } borrowed{net::Socket(c.sock.fd())};
  borrowed.s.SetStall(limits_.stall_timeout);
  Exchange ex(borrowed.s, c.in, parser);
  try {
    fn(ex);
  } catch (const std::exception& e) {
    logf("http: panic serving %s: %s", c.peer.c_str(), e.what());
    if (!ex.responded()) ex.Write(TextResponse(http::status::internal_server_error, ""));
    return {};
  }
  // Proxying and file answers go back to the I/O thread, so that a slow client does not hold a
  // worker during the transfer.
  if (ex.passed_on() != nullptr) return {.keep = true, .pass_on = ex.passed_on()};
  if (auto file = ex.TakeFileAnswer()) return {.keep = !ex.closing(), .file = std::move(file)};
  if (!ex.responded()) ex.Write(TextResponse(http::status::internal_server_error, ""));
  return {.keep = !ex.closing()};
}

// Starts the job when both the total and the client's own limit leave room, queues it when both
// waiting limits do, and otherwise refuses it. A free slot overtakes nobody who could run:
// StartWaiting leaves in the queue only jobs held back by their own client's limit.
bool ConnServer::AdmitBounded(OnWorker& w) {
  ClientJobs& mine = client_jobs_[w.c.ip];
  if (bounded_running_ < limits_.bounded_running &&
      mine.running < limits_.bounded_running_per_client) {
    if (!w.Start()) {
      ForgetClientJobs(w.c.ip);
      return false;
    }
    // Counting after the start is in time, because Finished runs on this same thread and cannot
    // come between.
    ++bounded_running_;
    ++mine.running;
    return true;
  }
  const bool queue_full = bounded_queue_.size() >= static_cast<size_t>(limits_.bounded_waiting);
  if (!queue_full && mine.waiting < limits_.bounded_waiting_per_client) {
    ++mine.waiting;
    bounded_queue_.push_back(&w);
    return true;
  }
  const std::string& ip = w.c.ip;
  if (queue_full) {
    Log("bounded", "http: " + std::to_string(bounded_queue_.size()) +
                       " requests waiting for a worker; answering 503 to more");
  } else {
    Log("bounded " + ip, "http: " + ip + " has " + std::to_string(mine.waiting) +
                             " requests waiting for a worker; answering 503 to more");
  }
  // The lookup above may have created an empty entry; mine must not be used after this.
  ForgetClientJobs(ip);
  return false;
}

void ConnServer::Finished(OnWorker& w) {
  // The object w lives in the coroutine's frame and may be gone once h is resumed, so the counts
  // and the queue are settled first and the resume comes last.
  const std::coroutine_handle<> h = w.handle;
  if (w.bounded) {
    --bounded_running_;
    --client_jobs_[w.c.ip].running;
    ForgetClientJobs(w.c.ip);
    StartWaiting();
  }
  h.resume();
}

// Goes through the queue in order of arrival but skips clients at their own limit. With a limit of
// 2 per client and a queue of A, A, B, where A already runs 2, a free slot goes to B.
void ConnServer::StartWaiting() {
  for (auto it = bounded_queue_.begin();
       it != bounded_queue_.end() && bounded_running_ < limits_.bounded_running;) {
    OnWorker& w = **it;
    ClientJobs& theirs = client_jobs_[w.c.ip];
    if (theirs.running >= limits_.bounded_running_per_client) {
      ++it;
      continue;
    }
    it = bounded_queue_.erase(it);
    --theirs.waiting;
    if (w.Start()) {
      ++bounded_running_;
      ++theirs.running;
    } else {
      ForgetClientJobs(w.c.ip);
      // Resumed through the reactor and not directly, since the coroutine could change the queue
      // while this loop walks it.
      reactor_.Post([h = w.handle] { h.resume(); });
    }
  }
}

// Entries without jobs are dropped, so the map holds only clients with work and does not grow with
// every address seen.
void ConnServer::ForgetClientJobs(const std::string& ip) {
  auto it = client_jobs_.find(ip);
  if (it != client_jobs_.end() && it->second.running == 0 && it->second.waiting == 0) {
    client_jobs_.erase(it);
  }
}

net::Co<void> ConnServer::LingeringClose(Conn& c) {
  c.sock.ShutdownWrite();
  c.sock.SetStall(milliseconds(0));
  // One deadline for the whole linger: a client that keeps sending cannot stretch it, as it could
  // with a stall time-out.
  c.sock.SetDeadline(net::Clock::now() + kLingerTime);
  for (;;) {
    // What arrives is thrown away, so the buffer stays small until the client closes or the time
    // is up.
    c.in.consume(c.in.size());
    beast::error_code ec = co_await Fill(c.sock, c.in);
    if (ec) break;
  }
}

void ConnServer::Tick() {
  const auto now = net::Clock::now();
  bool resting = false;
  for (auto& p : ports_) {
    if (!p->paused) continue;
    if (now >= p->resume && !ending_ && !draining_) {
      p->paused = false;
      reactor_.Add(p->listener.fd(), EPOLLIN, p.get(), /*level=*/true);
    } else {
      resting = true;
    }
  }
  // The spare may have failed to reopen while descriptors were short, so it is tried again on each
  // tick.
  if (spare_fd_ < 0) spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (trim_pending_ && conns_ == 0) {
    ::malloc_trim(0);
    trim_pending_ = false;
  }
  // Ticks are needed while a listener rests, a trim is due or a drain runs; the last because
  // EndNow must notice when the grace is over even if no event arrives.
  reactor_.KeepTicking(resting || trim_pending_ || draining_);
}

}  // namespace vt::http
