// What a route does with a request. A HandlerFunc runs on the connection
// server's I/O thread once a request header has been read, must not block,
// and decides from the header alone (an Outcome):
// - Answer: a whole answer that needs no engine or router work, written by
//   the I/O thread (the connection closes after it when the request's body
//   has not been read);
// - Work: a function that may block (engine work, the session check, reading
//   the body), run on a worker thread with the request as a synchronous
//   Exchange; the connection comes back to the I/O thread afterwards;
// - Bounded: work as above that any client may ask for without logging in
//   (files of the theme store): the connection server limits how much of it
//   runs and waits, in all and per client address, and answers the rest 503
//   at once, so that it never takes the workers the switcher needs;
// - Pass: the request goes through the proxy to the router, on the I/O thread.
//
// Work that answers with a file hands it back (Exchange::WriteFile) and the
// I/O thread writes it, so a worker never waits on a slow reader.
#pragma once

#include <functional>
#include <optional>

#include "http/exchange.h"

namespace vt::http {

class Proxy;

using WorkFunc = std::function<void(Exchange&)>;

struct Outcome {
  std::optional<Response> answer;
  bool close = false;  // with an answer: close the connection after it
  WorkFunc work;
  bool bounded = false;  // with work: limited as Bounded says
  const Proxy* proxy = nullptr;

  static Outcome Answer(Response res, bool close = false) {
    Outcome o;
    o.answer = std::move(res);
    o.close = close;
    return o;
  }
  static Outcome Work(WorkFunc fn) {
    Outcome o;
    o.work = std::move(fn);
    return o;
  }
  static Outcome Bounded(WorkFunc fn) {
    Outcome o = Work(std::move(fn));
    o.bounded = true;
    return o;
  }
  static Outcome Pass(const Proxy& proxy) {
    Outcome o;
    o.proxy = &proxy;
    return o;
  }
};

using HandlerFunc = std::function<Outcome(const RequestHeader& req)>;

}  // namespace vt::http
