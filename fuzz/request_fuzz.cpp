// libFuzzer target for the daemon's request path: arbitrary bytes arrive on a
// real loopback connection to the connection server and go through the
// request parser, the framing checks, the route table with its path cleaning,
// the cross-site check, the proxy's header rules, answers from the I/O thread,
// bodies read on workers (the multipart reader of an upload, the body
// decoder of a deletion) and files opened by bounded work and written by the
// I/O thread (the preview's), as the daemon takes them. No
// engine and no router stand behind it. Whatever the bytes, the process must
// not die, the connection must end once the client has finished sending, and
// whatever comes back must be HTTP answers carrying nosniff.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "http/conn_server.h"
#include "http/multipart.h"
#include "http/proxy_headers.h"
#include "http/route_table.h"
#include "server/json_field.h"
#include "server/same_origin.h"
#include "theme/manifest.h"
#include "util/fs.h"

namespace {

namespace http = vt::http;
using vt::http::Exchange;
using vt::http::Outcome;

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "request_fuzz: %s\n", what.c_str());
  abort();
}

vt::http::Response Text(const std::string& body) {
  return vt::http::TextResponse(http::status::ok, body);
}

// Reads the rest of a body and throws it away.
void Drain(vt::Reader& r) {
  char buf[4096];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return;
  }
}

void Upload(Exchange& ex) {
  ex.LimitBody(1 << 20);
  auto type = ex.request().find(http::field::content_type);
  auto boundary = vt::http::MultipartBoundary(
      type == ex.request().end() ? std::string_view() : std::string_view(type->value()));
  if (!boundary.ok()) return ex.Write(Text(boundary.error().message()));
  vt::http::BodyReader body(ex);
  vt::http::MultipartReader parts(body, *boundary);
  for (;;) {
    auto next = parts.NextPart();
    if (!next.ok() || !*next) break;
    Drain(parts.Part());
  }
  ex.Write(Text("parts read"));
}

void Delete(Exchange& ex) {
  std::string text(4096, '\0');
  size_t got = 0;
  while (got < text.size()) {
    auto n = ex.ReadBody(text.data() + got, text.size() - got);
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  text.resize(got);
  auto name = vt::server::DecodeField(text, "name", vt::server::FieldKind::kString,
                                      vt::server::Trailing::kIgnore);
  if (name.ok()) vt::theme::ValidateName(name->text).IgnoreError("run for its faults only");
  ex.Write(Text("decoded"));
}

void PassThrough(Exchange& ex) {
  auto target = vt::http::ParseTarget(ex.request().target());
  if (target.ok()) {
    static const boost::urls::url upstream(*boost::urls::parse_uri("http://127.0.0.1/base?k=v"));
    (void)vt::http::OutgoingRequest(ex.request(), ex.parser().chunked(), upstream, *target,
                                    ex.RemoteIP());
  }
  vt::http::BodyReader body(ex);
  Drain(body);
  ex.Write(Text("passed"));
}

// A small page opened on a worker and written by the I/O thread with a text
// put in before its "</body>", as the preview answers a theme's index.html.
void File(Exchange& ex, int page_fd) {
  vt::http::FileAnswer answer{.header = Text(""),
                              .file = vt::fs::File(::fcntl(page_fd, F_DUPFD_CLOEXEC, 0), "page"),
                              .size = 27,
                              .insert_at = 13,
                              .insert = "<p>banner</p>"};
  ex.WriteFile(std::move(answer));
}

// Routed on the I/O thread: a GET or HEAD is answered there, anything else
// is read and passed on a worker.
Outcome Route(const vt::http::RequestHeader& req) {
  (void)vt::server::IsCrossSite(req);
  auto target = vt::http::ParseTarget(req.target());
  if (target.ok()) (void)vt::http::FirstQueryValue(target->raw_query, "overwrite");
  if (req.method() == http::verb::get || req.method() == http::verb::head) {
    return Outcome::Answer(Text("page"));
  }
  return Outcome::Work(PassThrough);
}

struct Daemon {
  vt::net::Listener listener;
  std::string port;
  int page_fd = -1;  // the file that /static/ answers with
  std::unique_ptr<vt::http::ConnServer> conns;

  Daemon() {
    auto l = vt::net::Listener::Listen("127.0.0.1", "0");
    if (!l.ok()) fail(l.error().message());
    listener = std::move(*l);
    std::string addr = listener.LocalAddress();
    port = addr.substr(addr.rfind(':') + 1);
    char name[] = "/tmp/request_fuzz_page_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0 || ::write(fd, "<html><body>x</body></html>", 27) != 27) fail("page file");
    ::unlink(name);  // open while the process lives, gone with it
    page_fd = fd;
    vt::http::RouteTable routes;
    routes.Handle("/api/local/upload", [](const auto&) { return Outcome::Work(Upload); });
    routes.Handle("/api/local/delete", [](const auto&) { return Outcome::Work(Delete); });
    routes.Handle("/static/", [this](const auto&) {
      return Outcome::Bounded([this](Exchange& ex) { File(ex, page_fd); });
    });
    routes.Handle("/", Route);
    conns = std::make_unique<vt::http::ConnServer>(std::move(routes));
    std::thread([this] {
      conns->Serve(listener).IgnoreError("runs for the life of the process");
    }).detach();
  }
};

// Every answer starts a status line and carries nosniff; interim answers
// ("100 Continue") carry no header fields.
void CheckAnswers(const std::string& got) {
  if (got.empty()) return;
  if (got.rfind("HTTP/1.1 ", 0) != 0) fail("answer does not begin with a status line");
  size_t finals = 0, marked = 0;
  for (size_t at = 0; (at = got.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
    if (got.compare(at + 9, 4, "100 ") != 0) ++finals;
  }
  for (size_t at = 0; (at = got.find("X-Content-Type-Options: nosniff", at)) != std::string::npos;
       ++at) {
    ++marked;
  }
  if (marked < finals) fail("an answer without nosniff");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Daemon* daemon = new Daemon;  // lives as long as the process
  auto sock = vt::net::Socket::Connect("127.0.0.1", daemon->port,
                                       vt::net::Clock::now() + std::chrono::seconds(5));
  if (!sock.ok()) fail("daemon gone: " + sock.error().message());
  sock->SetDeadline(vt::net::Clock::now() + std::chrono::seconds(5));
  // Sent from a thread of its own: answers to pipelined requests may fill
  // the socket buffers while the request bytes are still going out.
  std::thread sender([&] {
    boost::beast::error_code wec;
    boost::asio::write(*sock, boost::asio::buffer(data, size), wec);
    sock->ShutdownWrite();
  });
  // Once the client has sent everything, the connection must come to its
  // end well within the header time-out.
  boost::beast::error_code ec;
  std::string got;
  char buf[16384];
  for (;;) {
    size_t n = sock->ReadSome(buf, sizeof buf, ec);
    if (ec == boost::asio::error::timed_out) fail("the connection did not end");
    if (ec || n == 0) break;
    got.append(buf, n);
  }
  sender.join();
  CheckAnswers(got);
  return 0;
}
