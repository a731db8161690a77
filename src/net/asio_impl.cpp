// The one translation unit that compiles Boost.Asio (its error categories,
// used by the sockets' error codes), so the rest of the system includes its
// headers without its implementation.
#include <boost/asio/impl/src.hpp>
