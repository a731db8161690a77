/*
 * Moves bytes from a non-blocking socket into a Beast parser and turns message headers into wire
 * text. ReadHeader repeats ReadSome until the header is done; ReadSome feeds the parser what is
 * held and calls Fill only when that made no progress. Bytes the parser leaves stay in the
 * caller's Input, so the same Input has to be passed to the next read on that connection.
 */
#include "http/stream.h"

#include <errno.h>

#include <cstring>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include "http/framing.h"

namespace vt::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using beast::error_code;

// Tries the read first and waits only on EAGAIN. Space in `in` is taken after bytes have arrived,
// and the shared scratch buffer is copied out before any suspension, since another coroutine may
// overwrite it.
net::Co<error_code> Fill(net::AsyncSocket& s, Input& in, net::AsyncSocket* watch) {
  char* scratch = s.reactor().scratch();
  for (;;) {
    ssize_t n = s.Recv(scratch, net::Reactor::kScratch);
    if (n > 0) {
      auto room = in.prepare(static_cast<size_t>(n));
      std::memcpy(room.data(), scratch, static_cast<size_t>(n));
      in.commit(static_cast<size_t>(n));
      co_return error_code();
    }
    if (n == 0) co_return asio::error::eof;
    if (n != -EAGAIN) co_return error_code(static_cast<int>(-n), boost::system::system_category());
    net::Waiter w = co_await net::AsyncSocket::Awaiter{
        s, net::AsyncSocket::kIn, watch, watch != nullptr ? net::AsyncSocket::kGone : 0};
    if (w.error != 0) co_return net::WaitError(w.error);
    // Index 1 is the watched socket. Its hang-up mark is never cleared, so keeping it in the wait
    // after this point would end every later wait at once and spin the loop.
    if (w.which == 1) {
      if (watch->PeerGone()) co_return asio::error::connection_aborted;
      // The peer has sent more (a pipelined request) before it hung up; it
      // still wants this answer.
      watch = nullptr;
    }
  }
}

template <bool isRequest>
net::Co<error_code> ReadSome(net::AsyncSocket& s, Input& in, http::basic_parser<isRequest>& p,
                             net::AsyncSocket* watch) {
  // As Beast's read_some: parse what is held, and read when it is not enough.
  for (;;) {
    error_code ec;
    if (in.size() > 0) {
      size_t used = 0;
      ReadGuarded(ec, [&](error_code& e) { used = p.put(in.data(), e); });
      in.consume(used);
      // Gives the storage back before a possible wait, so an idle connection keeps none.
      if (in.size() == 0) in.shrink_to_fit();
      // need_more after some bytes were taken counts as progress and returns success below; only
      // need_more with nothing taken leads to another read.
      if (ec != http::error::need_more) co_return ec;
      if (used > 0) co_return error_code();
    }
    ec = co_await Fill(s, in, watch);
    if (ec == asio::error::eof) {
      // An end before the first byte of a message is an ordinary close. Later, put_eof decides: a
      // body that runs to the end of the stream is complete, anything else cut short is
      // partial_message.
      if (!p.got_some()) co_return http::error::end_of_stream;
      ec = {};
      p.put_eof(ec);
      co_return ec;
    }
    if (ec) co_return ec;
  }
}

template <bool isRequest>
net::Co<error_code> ReadHeader(net::AsyncSocket& s, Input& in, http::basic_parser<isRequest>& p,
                               net::AsyncSocket* watch) {
  while (!p.is_header_done()) {
    error_code ec = co_await ReadSome(s, in, p, watch);
    if (ec) co_return ec;
  }
  co_return error_code();
}

// The templates are defined only in this source file, so both parser kinds, requests (true) and
// responses (false), must be instantiated here for other callers to link.
template net::Co<error_code> ReadSome(net::AsyncSocket&, Input&, http::basic_parser<true>&,
                                      net::AsyncSocket*);
template net::Co<error_code> ReadSome(net::AsyncSocket&, Input&, http::basic_parser<false>&,
                                      net::AsyncSocket*);
template net::Co<error_code> ReadHeader(net::AsyncSocket&, Input&, http::basic_parser<true>&,
                                        net::AsyncSocket*);
template net::Co<error_code> ReadHeader(net::AsyncSocket&, Input&, http::basic_parser<false>&,
                                        net::AsyncSocket*);

namespace {

// The fields and the empty line after them, as Beast's serializer writes
// them; written here, as its serializer's code is many times larger.
std::string WithFields(std::string line, const http::fields& f) {
  for (const auto& field : f) {
    line.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  }
  return line.append("\r\n");
}

// Beast keeps the version as major times ten plus minor: 11 gives "HTTP/1.1".
std::string VersionText(unsigned version) {
  return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
}

}  // namespace

std::string HeaderText(const http::response_header<>& h) {
  return WithFields(VersionText(h.version()) + " " + std::to_string(h.result_int()) + " " +
                        std::string(h.reason()) + "\r\n",
                    h);
}

std::string HeaderText(const http::request_header<>& h) {
  return WithFields(std::string(h.method_string()) + " " + std::string(h.target()) + " " +
                        VersionText(h.version()) + "\r\n",
                    h);
}

}  // namespace vt::http
