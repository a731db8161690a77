// HTTP over an AsyncSocket, as coroutines of the I/O thread: reading what
// has arrived, parsing messages with Beast's parsers, writing bytes whole,
// and dialing the router. Reads go through the reactor's scratch buffer and
// keep only the bytes not parsed yet, so a connection that waits holds no
// buffer; a write that cannot finish at once copies what is left, since the
// caller's bytes may live in a scratch buffer that another coroutine reuses.
// Errors are Beast's and Asio's codes, worded by StreamErrorText.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include "http/beast.h"
#include "http/reactor.h"
#include "http/task.h"

namespace vt::http {

// Bytes read from a socket and not parsed yet.
using Input = boost::beast::flat_buffer;

// Reads what has arrived onto the end of `in`, waiting for it when nothing
// has: eof at the end of the stream, timed_out when the socket's deadline
// or stall time passes, operation_aborted when the server stops. With a
// `watch`, connection_aborted as soon as that socket's peer has gone (it has
// hung up with nothing left to read).
Co<boost::beast::error_code> Fill(AsyncSocket& s, Input& in, AsyncSocket* watch = nullptr);

// Up to three pieces of bytes, written in order.
struct Pieces {
  std::string_view part[3];
};
// Writes every byte of the pieces.
Co<boost::beast::error_code> WriteAll(AsyncSocket& s, Pieces pieces);

// Writes the bytes [from, to) of the open file `fd`, read at their offsets
// as the socket takes them: nothing is held while the client is slow. eof
// when the file ends early (it shrank while being sent).
Co<boost::beast::error_code> WriteFileRange(AsyncSocket& s, int fd, int64_t from, int64_t to);

// One step of a parser, as Beast's read_some takes it: parses what `in`
// holds, reading more when that is not enough, and returns once the parser
// has taken any bytes (body bytes land in the caller's buffer before any
// wait). end_of_stream when the stream ends before a message begins,
// partial_message when it ends inside one; header_limit for a field too long
// for Beast's store.
template <bool isRequest>
Co<boost::beast::error_code> ReadSome(AsyncSocket& s, Input& in,
                                      boost::beast::http::basic_parser<isRequest>& p,
                                      AsyncSocket* watch = nullptr);

// Parser steps until the header is done.
template <bool isRequest>
Co<boost::beast::error_code> ReadHeader(AsyncSocket& s, Input& in,
                                        boost::beast::http::basic_parser<isRequest>& p,
                                        AsyncSocket* watch = nullptr);

// Connects to host:port within `timeout`; errors are worded as
// Socket::Connect words them ("dial tcp 127.0.0.1:80: connect: connection
// refused").
Co<Result<std::unique_ptr<AsyncSocket>>> Dial(Reactor& r, std::string host, std::string port,
                                              std::chrono::milliseconds timeout);

// The header of a message as it goes on the wire.
std::string HeaderText(const http::response_header<>& h);
std::string HeaderText(const http::request_header<>& h);

// The code of a wait that ended without the socket becoming ready.
boost::beast::error_code WaitError(int err);

}  // namespace vt::http
