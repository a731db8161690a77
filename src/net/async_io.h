// Byte moves on an AsyncSocket, as coroutines of the I/O thread: writing
// bytes whole, sending a range of a file as the peer takes it, and dialing.
// A write that cannot finish at once copies what is left, since the caller's
// bytes may live in a scratch buffer that another coroutine reuses. Errors
// are Asio's codes (timed_out, operation_aborted, eof, or the errno value).
#pragma once

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "net/reactor.h"
#include "net/task.h"
#include "util/result.h"

namespace vt::net {

// Up to three pieces of bytes, written in order.
struct Pieces {
  std::string_view part[3];
};
// Writes every byte of the pieces.
Co<boost::system::error_code> WriteAll(AsyncSocket& s, Pieces pieces);

// Writes the bytes [from, to) of the open file `fd`, read at their offsets
// as the socket takes them: nothing is held while the peer is slow. eof
// when the file ends early (it shrank while being sent).
Co<boost::system::error_code> WriteFileRange(AsyncSocket& s, int fd, int64_t from, int64_t to);

// Connects to host:port within `timeout`; errors are worded as
// Socket::Connect words them ("dial tcp 127.0.0.1:80: connect: connection
// refused").
Co<Result<std::unique_ptr<AsyncSocket>>> Dial(Reactor& r, std::string host, std::string port,
                                              std::chrono::milliseconds timeout);

// The code of a wait that ended without the socket becoming ready.
boost::system::error_code WaitError(int err);

}  // namespace vt::net
