// The one translation unit that compiles Boost.Asio and Boost.Beast, so the
// rest of the system includes their headers without their implementation.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
