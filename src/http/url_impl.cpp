// The one translation unit that compiles Boost.URL, in place of Debian's
// libboost_url.a: that archive is a single object, so the linker keeps all of
// it, and one of its sources includes <iostream>, whose static initialiser
// brings the standard streams and every locale facet (several hundred KiB)
// into the executable though nothing here writes to a stream. Built here,
// with per-function sections, only what is called stays; the include guard
// below turns that one stray <iostream> into nothing (the library uses
// no standard stream objects).
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>
