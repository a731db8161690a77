#include "http/conn_server.h"

#include <errno.h>
#include <sys/socket.h>

#include <system_error>
#include <thread>

#include "http/framing.h"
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
constexpr milliseconds kMaxAcceptDelay{1000};
constexpr size_t kReadBuffer = 64 * 1024;

bool IsTemporaryAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

std::string DurationText(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

milliseconds NextDelay(milliseconds d) {
  return d.count() == 0 ? milliseconds(5) : std::min(d * 2, kMaxAcceptDelay);
}

void LingeringClose(Socket& sock) {
  sock.ShutdownWrite();
  sock.SetDeadline(Clock::now() + kLingerTime);
  char sink[16384];
  for (;;) {
    beast::error_code ec;
    sock.ReadSome(sink, sizeof sink, ec);
    if (ec) break;
  }
  sock.Close();
}

// Answers a request that is not served, before the connection closes.
void AnswerAndClose(Socket& sock, const std::string& status) {
  std::string raw = "HTTP/1.1 " + status +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" +
                    status;
  beast::error_code wec;
  sock.WriteSome(raw.data(), raw.size(), wec);
}

// Answers a request that could not be read at all, as far as it deserves one.
void AnswerBadRequest(Socket& sock, const beast::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
      ec == boost::asio::error::timed_out || ec == http::error::partial_message ||
      ec.category() == boost::system::system_category()) {
    return;
  }
  AnswerAndClose(sock, ec == http::error::header_limit ? "431 Request Header Fields Too Large"
                                                       : "400 Bad Request");
}

}  // namespace

Error ConnServer::Serve(Listener& listener) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return Error::New("http: Server closed");
    listener_ = &listener;
  }
  auto finish = [&](Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    listener_ = nullptr;
    idle_.notify_all();
    return stopping_ ? Error::New("http: Server closed") : err;
  };
  milliseconds delay{0};
  for (;;) {
    int err = 0;
    auto sock = listener.Accept(&err);
    if (!sock.ok()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) break;
      }
      if (!IsTemporaryAcceptError(err)) return finish(sock.error());
      delay = NextDelay(delay);
      logf("http: Accept error: %s; retrying in %s", sock.error().message().c_str(),
           DurationText(delay).c_str());
      std::this_thread::sleep_for(delay);
      continue;
    }
    int fd = sock->fd();
    if (!Track(fd)) break;
    try {
      std::thread(&ConnServer::ServeConn, this, std::move(*sock)).detach();
      delay = milliseconds(0);
    } catch (const std::system_error& e) {
      // No thread for this one: drop the connection and give the system a
      // moment, as for any other shortage.
      Untrack(fd);
      sock->Close();
      delay = NextDelay(delay);
      logf("http: Accept error: %s; retrying in %s", e.what(), DurationText(delay).c_str());
      std::this_thread::sleep_for(delay);
    }
  }
  return finish(Error::New("http: Server closed"));
}

void ConnServer::Stop() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  if (listener_ != nullptr) listener_->Shutdown();
  for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait(lock, [&] { return threads_ == 0 && listener_ == nullptr; });
}

bool ConnServer::Track(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return false;
  conns_.insert(fd);
  ++threads_;
  return true;
}

void ConnServer::Untrack(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  conns_.erase(fd);
  --threads_;
  idle_.notify_all();
}

void ConnServer::ServeConn(Socket sock) {
  const int fd = sock.fd();
  try {
    ServeRequests(sock);
  } catch (const std::exception& e) {
    // A fault in one request ends its connection, not the daemon.
    logf("http: panic serving %s: %s", sock.PeerAddress().c_str(), e.what());
  }
  {
    // Forget the descriptor before it closes, so that Stop never shuts down
    // a number that has been reused.
    std::lock_guard<std::mutex> lock(mu_);
    conns_.erase(fd);
  }
  LingeringClose(sock);
  std::lock_guard<std::mutex> lock(mu_);
  --threads_;
  idle_.notify_all();
}

void ConnServer::ServeRequests(Socket& sock) {
  beast::flat_buffer buffer;
  // Beast reads no more at a time than the buffer's capacity, so a small one
  // would move large bodies in small steps.
  buffer.reserve(kReadBuffer);
  // The first request's header time starts at the accept; a later one's when
  // its first byte arrives, so an idle connection waits as long as it likes.
  sock.SetDeadline(Clock::now() + kHeaderTimeout);
  for (bool first = true;; first = false) {
    if (!first) {
      if (buffer.size() == 0) {
        sock.SetDeadline(std::nullopt);
        if (!sock.WaitReadable(-1)) break;
      }
      sock.SetDeadline(Clock::now() + kHeaderTimeout);
    }
    RequestParser parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(boost::none);
    beast::error_code ec;
    ReadGuarded(ec, [&](beast::error_code& e) { http::read_header(sock, buffer, parser, e); });
    if (ec) return AnswerBadRequest(sock, ec);
    if (!CheckFraming(parser.get()).ok()) return AnswerAndClose(sock, "400 Bad Request");
    sock.SetDeadline(std::nullopt);
    Exchange ex(sock, buffer, parser);
    try {
      handler_(ex);
    } catch (const std::exception& e) {
      logf("http: panic serving %s: %s", sock.PeerAddress().c_str(), e.what());
      if (!ex.responded()) ex.Write(TextResponse(http::status::internal_server_error, ""));
      return;
    }
    if (!ex.responded()) ex.Write(TextResponse(http::status::internal_server_error, ""));
    if (ex.closing()) return;
  }
}

}  // namespace vt::http
