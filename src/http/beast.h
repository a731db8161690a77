// The HTTP layer speaks Boost.Beast's HTTP: vt::http takes in Beast's http
// names, so the layer and its callers write http::status, http::fields and
// http::Exchange alike. Any header of the layer that uses a Beast name
// includes this one.
#pragma once

#include <boost/beast/http.hpp>

namespace vt::http {

using namespace boost::beast::http;  // NOLINT(build/namespaces): one name for both

}  // namespace vt::http
