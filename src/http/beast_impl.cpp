// The one translation unit that compiles Boost.Beast, so the rest of the
// system includes its headers without their implementation (Asio's is in
// net/asio_impl.cpp).
#include <boost/beast/src.hpp>
