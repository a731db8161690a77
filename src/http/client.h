// A small HTTP/1.1 client for the system's own questions to the router: the
// entry-page probe and the session check. One connection per request, plain
// HTTP only, redirects followed the usual way (at most 10), and one deadline
// over the whole exchange: connecting, every redirect and reading the body.
// Safe to call from any number of threads at once.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vt::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;  // a "Host" entry replaces the Host taken from the URL
  std::string body;
};

struct ClientResponse {
  int status = 0;
  HeaderList headers;
  std::string body;  // at most max_body bytes of the final answer's body
  Error body_error;  // reading those bytes failed
};

// Fails when no answer arrives in time: "<Method> \"<url>\": <cause>".
Result<ClientResponse> HttpDo(const ClientRequest& request, std::chrono::milliseconds timeout,
                              size_t max_body);

}  // namespace vt::http
