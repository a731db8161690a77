// Test helpers for the daemon: a Server serving on an ephemeral loopback port
// over a real temporary store, a scripted router peer on another port, a raw
// HTTP client, and a log capture. For tests only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/conn_server.h"
#include "http/peer_testutil.h"
#include "net/socket.h"
#include "server/server.h"
#include "theme/engine.h"
#include "theme/router_testutil.h"
#include "util/tempdir_testutil.h"

namespace vt::server::testing {

using http::testing::StringRequest;
using http::testing::StringResponse;
using net::Socket;

// A raw connection to a port on 127.0.0.1; every read is bounded by 5 s so a
// missing answer fails the test instead of hanging it.
class Conn {
 public:
  // From 127.0.0.1, or from the given loopback address (127.0.0.2, ...).
  explicit Conn(int port, const std::string& from = "");
  void Send(std::string_view raw);
  // The next whole answer on the connection; status 0 when none came.
  StringResponse Read(bool head = false);
  // Whatever arrives before the peer closes or `ms` pass.
  std::string ReadUntilClosed(int ms = 2000);
  // Up to n bytes, waiting at most `ms`; "" on time-out or end.
  std::string ReadSome(size_t n, int ms = 5000);
  // True when the server has closed the connection (reads the end).
  bool Closed(int ms = 2000);
  Socket& socket() { return sock_; }
  boost::beast::flat_buffer& buffer() { return buf_; }

 private:
  Socket sock_;
  boost::beast::flat_buffer buf_;
};

// One request, one answer, on a fresh connection.
StringResponse Fetch(int port, std::string_view raw);
// "GET <target> HTTP/1.1" with Host and the extra header lines (each ending
// in \r\n).
std::string Get(std::string_view target, std::string_view extra = "");
std::string Post(std::string_view target, std::string_view body, std::string_view extra = "");

// The scripted router peer and a port where nothing listens.
using http::testing::DeadPort;
using http::testing::Peer;

// Log lines written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;

 private:
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<std::string> text_;
};

struct DaemonOptions {
  std::string upstream{};  // "" for the default
  AuthCheckFunc auth{};    // absent: the real session check
  const std::vector<WebFile>* tree = nullptr;
  int probe_status = 200;
  std::function<int()> probe{};  // replaces probe_status when given
  // The whole answer of the entry probe (verdict and status answered);
  // replaces both when given.
  std::function<theme::EntryAnswer()> probe_answer{};
  http::Limits limits{};
  bool preview = true;  // serve the preview listener too
};

// A Server over a temporary store and web root, serving on 127.0.0.1.
class TestDaemon {
 public:
  explicit TestDaemon(DaemonOptions options = {});
  ~TestDaemon();
  int port() const { return port_; }
  int preview_port() const { return preview_port_; }
  theme::Engine& engine() { return engine_; }
  const Server& server() const { return *server_; }
  const vt::testing::TempDir& dir() const { return dir_; }

 private:
  vt::testing::TempDir dir_;
  std::shared_ptr<theme::testing::FakeRouter> router_ =
      std::make_shared<theme::testing::FakeRouter>();
  theme::Engine engine_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<http::ConnServer> conns_;
  net::Listener listener_;
  net::Listener preview_listener_;
  int port_ = 0;
  int preview_port_ = 0;
  std::thread thread_;
};

// A request header with the given lines, for calling handlers directly.
RequestHeader HeaderOf(std::string_view raw);

// The page tree tests serve.
const std::vector<WebFile>& TestTree();

}  // namespace vt::server::testing
