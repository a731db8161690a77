#include "server/server_testutil.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <boost/asio/write.hpp>

#include "util/logger.h"

namespace vt::server::testing {

namespace beast = boost::beast;

namespace {

int PortOf(const std::string& hostport) {
  return std::stoi(hostport.substr(hostport.rfind(':') + 1));
}

}  // namespace

Conn::Conn(int port, const std::string& from) {
  if (from.empty()) {
    auto s = Socket::Connect("127.0.0.1", std::to_string(port),
                             net::Clock::now() + std::chrono::seconds(5));
    if (!s.ok()) throw std::runtime_error(s.error().message());
    sock_ = std::move(*s);
    return;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &addr.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    int err = errno;
    ::close(fd);
    throw std::runtime_error("connect from " + from + ": " + ErrnoText(err));
  }
  sock_ = Socket(fd);
}

void Conn::Send(std::string_view raw) {
  sock_.SetDeadline(net::Clock::now() + std::chrono::seconds(5));
  beast::error_code ec;
  boost::asio::write(sock_, boost::asio::buffer(raw.data(), raw.size()), ec);
}

StringResponse Conn::Read(bool head) {
  sock_.SetDeadline(net::Clock::now() + std::chrono::seconds(5));
  http::response_parser<http::string_body> p;
  p.body_limit(boost::none);
  if (head) p.skip(true);
  beast::error_code ec;
  http::read(sock_, buf_, p, ec);
  if (ec) return StringResponse(http::status::unknown, 11);
  return p.release();
}

std::string Conn::ReadUntilClosed(int ms) {
  sock_.SetDeadline(net::Clock::now() + std::chrono::milliseconds(ms));
  std::string out(static_cast<const char*>(buf_.data().data()), buf_.size());
  buf_.consume(buf_.size());
  char chunk[16384];
  for (;;) {
    beast::error_code ec;
    size_t n = sock_.ReadSome(chunk, sizeof chunk, ec);
    if (ec || n == 0) break;
    out.append(chunk, n);
  }
  return out;
}

std::string Conn::ReadSome(size_t n, int ms) {
  if (buf_.size() > 0) {
    size_t take = std::min(n, buf_.size());
    std::string out(static_cast<const char*>(buf_.data().data()), take);
    buf_.consume(take);
    return out;
  }
  sock_.SetDeadline(net::Clock::now() + std::chrono::milliseconds(ms));
  std::string out(n, '\0');
  beast::error_code ec;
  size_t got = sock_.ReadSome(out.data(), n, ec);
  out.resize(ec ? 0 : got);
  return out;
}

bool Conn::Closed(int ms) {
  sock_.SetDeadline(net::Clock::now() + std::chrono::milliseconds(ms));
  char c;
  beast::error_code ec;
  sock_.ReadSome(&c, 1, ec);
  return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

StringResponse Fetch(int port, std::string_view raw) {
  Conn c(port);
  c.Send(raw);
  return c.Read(raw.substr(0, 5) == "HEAD ");
}

std::string Get(std::string_view target, std::string_view extra) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
         "\r\n";
}

std::string Post(std::string_view target, std::string_view body, std::string_view extra) {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

LogCapture::LogCapture()
    : mu_(std::make_shared<std::mutex>()), text_(std::make_shared<std::string>()) {
  redirectLog([mu = mu_, text = text_](std::string_view line) {
    std::lock_guard<std::mutex> lock(*mu);
    text->append(line);
    return true;
  });
}

LogCapture::~LogCapture() { redirectLog(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(*mu_);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text_->size()) {
    size_t nl = text_->find('\n', start);
    // Drop the "YYYY/MM/DD HH:MM:SS " stamp; its form has a test of its own.
    lines.push_back(text_->substr(start + 20, nl - start - 20));
    start = nl + 1;
  }
  return lines;
}

TestDaemon::TestDaemon(DaemonOptions options)
    : engine_(theme::New(dir_ / "store", dir_ / "www", router_)) {
  router_->probe_code = options.probe_status;
  router_->probe_with = options.probe_answer;
  if (options.probe && !options.probe_answer) {
    router_->probe_with = [probe = options.probe] {
      const int code = probe();
      return theme::EntryAnswer{code, code};
    };
  }
  Config cfg;
  cfg.Listen = "127.0.0.1:0";
  cfg.Upstream = options.upstream;
  cfg.Engine = &engine_;
  cfg.Version = "0.9.1";
  cfg.AuthCheck = options.auth;
  cfg.UITree = options.tree != nullptr ? options.tree : &TestTree();
  auto s = New(std::move(cfg));
  if (!s.ok()) throw std::runtime_error(s.error().message());
  server_ = std::move(*s);
  auto l = net::Listener::Listen("127.0.0.1", "0");
  if (!l.ok()) throw std::runtime_error(l.error().message());
  listener_ = std::move(*l);
  port_ = PortOf(listener_.LocalAddress());
  if (options.preview) {
    auto p = net::Listener::Listen("127.0.0.1", "0");
    if (!p.ok()) throw std::runtime_error(p.error().message());
    preview_listener_ = std::move(*p);
    preview_port_ = PortOf(preview_listener_.LocalAddress());
  }
  conns_ = std::make_unique<http::ConnServer>(options.limits);
  server_->AddListeners(*conns_, listener_, options.preview ? &preview_listener_ : nullptr);
  thread_ = std::thread(
      [this] { conns_->Serve().IgnoreError("stopped by the destructor; judged by its answers"); });
}

TestDaemon::~TestDaemon() {
  conns_->Stop();
  thread_.join();
}

RequestHeader HeaderOf(std::string_view raw) {
  http::request_parser<http::empty_body> p;
  beast::error_code ec;
  std::string text(raw);
  if (text.find("\r\n\r\n") == std::string::npos) text += "\r\n";
  p.put(boost::asio::buffer(text), ec);
  if (ec) throw std::runtime_error("bad test header: " + ec.message());
  return p.get().base();
}

const std::vector<WebFile>& TestTree() {
  static const std::vector<WebFile> tree = {
      {"index.html", "<!doctype html><title>switcher</title>"},
      {"app/site.css", "body{}"},
  };
  return tree;
}

}  // namespace vt::server::testing
