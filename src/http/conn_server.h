// ConnServer accepts TCP connections on its listeners and serves HTTP/1.1 on
// each, event-driven: the thread that calls Serve becomes the I/O thread. It
// reads request headers, routes them (each listener has its own route
// table), writes the answers that need no blocking work and runs the
// pass-through proxy; handlers that block run on a small pool of worker
// threads (handler.h). A waiting or slow connection costs its descriptor and
// a few hundred bytes, never a thread; bytes are held only while they wait
// to be parsed or written on.
//
// Time-outs (Limits): a request header must be whole within header_timeout
// of its first byte (of the accept, for a connection's first request); a
// body or an answer that moves no byte for stall_timeout ends the exchange;
// a kept-alive connection with no request for idle_timeout is closed.
//
// Admission: at most max_conns_per_client open connections per client
// address. Connections (with the proxy's connections to the router) may take
// the open-file limit less a reserve for the daemon's own work; when that
// runs out, the connections waiting for a request's first byte (new or kept
// alive) are closed oldest first to make room, and when none is left the
// newcomer is accepted and closed at once, as it is when the system itself
// runs out of descriptors (one is kept spare for this). When the last
// connection closes, freed memory goes back to the system.
//
// Bounded work (handler.h) may run bounded_running jobs at once, at most
// bounded_running_per_client of them for one client address; further jobs
// wait in order (bounded_waiting in all, bounded_waiting_per_client per
// address), and a job beyond that is answered 503 at once.
//
// Serve runs on the caller's thread; Stop and Drain may be called from any
// other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/handler.h"
#include "net/reactor.h"
#include "net/socket.h"
#include "net/task.h"
#include "net/worker_pool.h"

namespace vt::http {

struct Limits {
  std::chrono::milliseconds header_timeout{10000};
  std::chrono::milliseconds stall_timeout{30000};  // 0: none
  std::chrono::milliseconds idle_timeout{60000};   // 0: none
  int max_conns_per_client = 64;                   // 0: no limit
  // Descriptors for connections at most; 0: the open-file limit less a
  // reserve.
  int max_conns = 0;
  int max_workers = 8;
  std::chrono::milliseconds worker_linger{1000};
  // Bounded work; keep bounded_running below max_workers, so that the rest
  // stays for the other work.
  int bounded_running = 4;
  int bounded_running_per_client = 2;
  int bounded_waiting = 64;
  int bounded_waiting_per_client = 8;
};

inline constexpr std::chrono::seconds kHeaderTimeout{10};

class ConnServer {
 public:
  explicit ConnServer(Limits limits = {});
  // A server for one listener, served by Serve(listener).
  explicit ConnServer(HandlerFunc handler, Limits limits = {});
  ConnServer(const ConnServer&) = delete;
  ConnServer& operator=(const ConnServer&) = delete;
  ~ConnServer();

  // Adds a listener and the route table for its connections; before Serve.
  void Add(net::Listener& listener, HandlerFunc handler);
  // Serves every listener added until one fails for good, and returns that
  // error ("http: Server closed" after Stop). Temporary shortages
  // (descriptors, buffers, memory) are met as described above.
  Error Serve();
  // Adds the listener with the handler given at construction, and serves.
  Error Serve(net::Listener& listener);
  // Ends Serve and every open connection, and waits for them and for the
  // workers.
  void Stop();
  // Ends Serve in order, without waiting: the listeners stop accepting (new
  // connections are refused), connections waiting for a request close, a
  // request that arrives is answered 503 and its connection closes; the
  // requests on workers (an upload or a deletion among them) may finish for
  // up to `grace`, and then every connection closes and Serve returns.
  void Drain(std::chrono::milliseconds grace);
  // Runs on_readable on the I/O thread whenever fd (a signal descriptor,
  // say; not owned) can be read; before Serve.
  void Watch(int fd, std::function<void()> on_readable);

 private:
  struct Port;
  struct Conn;
  struct OnWorker;
  struct Watched;
  // Bounded jobs of one client address.
  struct ClientJobs {
    int running = 0;
    int waiting = 0;
  };

  void AcceptFrom(Port& port);
  // When accept finds no descriptor: takes the next connection in the spare
  // descriptor's place and gets the spare back by closing the oldest waiting
  // connection, or by closing the newcomer when none is waiting (the fast
  // refusal). The descriptor taken, else -1 with errno EAGAIN (none was
  // pending), ECONNREFUSED (refused) or EMFILE (no spare to use).
  int AcceptWithSpare(Port& port, sockaddr_storage& ss);
  // Closes the oldest connection waiting for a request's first byte; false
  // when there is none.
  bool EvictOne();
  void Start(Port& port, int fd, const sockaddr_storage& addr);
  net::Co<void> Run(std::unique_ptr<Conn> c);
  // A connection's requests, one after the other.
  net::Co<void> ServeConn(Conn& c);
  // One request, from its first byte on; false when the connection is to
  // close.
  net::Co<bool> ServeRequest(Conn& c);
  // The outcome of the route for a request whose header has been read.
  net::Co<bool> Carry(Conn& c, RequestParser& parser);
  net::Co<void> LingeringClose(Conn& c);
  // How a request's work on a worker ended.
  struct WorkDone {
    bool keep = false;                 // the connection may carry another request
    const Proxy* pass_on = nullptr;    // unanswered: the proxy takes it
    std::optional<FileAnswer> file{};  // the answer, for the I/O thread to write
  };
  // A bounded job runs now (true), waits its turn (true, queued), or is
  // refused (false).
  bool AdmitBounded(OnWorker& w);
  // On the I/O thread, once a job's worker is done with it.
  void Finished(OnWorker& w);
  // Starts the waiting jobs whose turn it is.
  void StartWaiting();
  void ForgetClientJobs(const std::string& ip);
  // No more accepting; with `refuse`, connection attempts are turned away
  // from now on rather than left waiting.
  void StopAccepting(bool refuse);
  // Whether the loop is to end now; ends it when so.
  bool EndNow();
  // On a worker thread: the request as a synchronous Exchange.
  WorkDone Work(Conn& c, RequestParser& parser, const WorkFunc& fn);
  void SetReusable(Conn& c, bool reusable);
  void Tick();
  void Log(const std::string& key, const std::string& line);

  Limits limits_;
  HandlerFunc default_handler_;
  net::Reactor reactor_;
  net::WorkerPool pool_;
  int spare_fd_;  // open from the start, so that it exists when it is needed
  std::vector<std::unique_ptr<Port>> ports_;
  std::list<Conn*> reusable_;  // oldest first
  std::map<std::string, int> per_client_;
  size_t conns_ = 0;
  int max_conns_ = 0;
  Error failed_;
  bool ending_ = false;    // stopping or failed: no more accepting
  bool draining_ = false;  // Drain: finishing the work under way
  net::Clock::time_point drain_until_{};
  int on_worker_ = 0;  // requests handed to workers, waiting or running
  int files_ = 0;      // files being written: descriptors beside the sockets
  std::deque<OnWorker*> bounded_queue_;
  int bounded_running_ = 0;
  std::map<std::string, ClientJobs> client_jobs_;
  std::vector<std::unique_ptr<Watched>> watched_;
  bool trim_pending_ = false;
  std::map<std::string, net::Clock::time_point> logged_;

  std::atomic<bool> stop_requested_{false};
  std::mutex mu_;
  std::condition_variable done_;
  bool serving_ = false;   // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
};

}  // namespace vt::http
