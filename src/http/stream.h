// HTTP messages over an net::AsyncSocket, as coroutines of the I/O thread:
// reading what has arrived and parsing it with Beast's parsers, and the
// header text of a message (the bytes themselves move through
// net/async_io.h). Reads go through the reactor's scratch buffer and keep
// only the bytes not parsed yet, so a connection that waits holds no buffer.
// Errors are Beast's and Asio's codes, worded by StreamErrorText.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include "http/beast.h"
#include "net/async_io.h"
#include "net/reactor.h"
#include "net/task.h"

namespace vt::http {

// Bytes read from a socket and not parsed yet.
using Input = boost::beast::flat_buffer;

// Reads what has arrived onto the end of `in`, waiting for it when nothing
// has: eof at the end of the stream, timed_out when the socket's deadline
// or stall time passes, operation_aborted when the server stops. With a
// `watch`, connection_aborted as soon as that socket's peer has gone (it has
// hung up with nothing left to read).
net::Co<boost::beast::error_code> Fill(net::AsyncSocket& s, Input& in,
                                       net::AsyncSocket* watch = nullptr);

// One step of a parser, as Beast's read_some takes it: parses what `in`
// holds, reading more when that is not enough, and returns once the parser
// has taken any bytes (body bytes land in the caller's buffer before any
// wait). end_of_stream when the stream ends before a message begins,
// partial_message when it ends inside one; header_limit for a field too long
// for Beast's store.
template <bool isRequest>
net::Co<boost::beast::error_code> ReadSome(net::AsyncSocket& s, Input& in,
                                           boost::beast::http::basic_parser<isRequest>& p,
                                           net::AsyncSocket* watch = nullptr);

// Parser steps until the header is done.
template <bool isRequest>
net::Co<boost::beast::error_code> ReadHeader(net::AsyncSocket& s, Input& in,
                                             boost::beast::http::basic_parser<isRequest>& p,
                                             net::AsyncSocket* watch = nullptr);

// The header of a message as it goes on the wire.
std::string HeaderText(const http::response_header<>& h);
std::string HeaderText(const http::request_header<>& h);

}  // namespace vt::http
