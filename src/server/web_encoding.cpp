/*
 * Chooses between gzip and plain bytes for a client, and restores the plain bytes from a gzip
 * stream. The header parsing only narrows views into the caller's string and copies nothing, while
 * Gunzip builds a new string. No state is kept between calls.
 */
#include "server/web_encoding.h"

#include <zlib.h>

#include <optional>

#include <boost/beast/core/string.hpp>

#include "util/text.h"

namespace vt::server {

namespace {

// Whether a coding's parameters ("; q=0.5") leave it acceptable. A q value
// is zero unless a digit other than 0 appears in it, so a malformed one
// refuses rather than accepts: the plain bytes suit every client.
bool NonZeroQ(std::string_view params) {
  // Parameters other than q are skipped and the first q decides; with no q at all the coding is
  // acceptable.
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = TrimSpace(params.substr(0, semi));
    params = semi == std::string_view::npos ? "" : params.substr(semi + 1);
    if (p.size() < 2 || !boost::beast::iequals(p.substr(0, 2), "q=")) continue;
    return p.substr(2).find_first_of("123456789") != std::string_view::npos;
  }
  return true;
}

}  // namespace

bool AcceptsGzip(std::string_view header) {
  // Unset means not named, which differs from named and refused: "gzip;q=0, *" sets gzip to false,
  // so the wildcard is not consulted.
  std::optional<bool> gzip, any;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? "" : header.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view coding = TrimSpace(item.substr(0, semi));
    bool ok = semi == std::string_view::npos || NonZeroQ(item.substr(semi + 1));
    if (boost::beast::iequals(coding, "gzip") || boost::beast::iequals(coding, "x-gzip")) {
      gzip = gzip.value_or(false) || ok;
    } else if (coding == "*") {
      any = any.value_or(false) || ok;
    }
  }
  return gzip.value_or(any.value_or(false));
}

Result<std::string> Gunzip(std::string_view gz) {
  z_stream zs{};
  // Adding 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error::New("gunzip: out of memory");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int ret = Z_OK;
  while (ret == Z_OK) {
    size_t have = out.size();
    // Each turn adds room, 1424 bytes for a 100-byte stream. Resizing can move the buffer, so
    // next_out is set again every time.
    out.resize(have + 4 * gz.size() + 1024);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = static_cast<uInt>(out.size() - have);
    ret = inflate(&zs, Z_NO_FLUSH);
    out.resize(out.size() - zs.avail_out);
  }
  inflateEnd(&zs);
  // A cut stream ends the loop with an error code instead of Z_STREAM_END; leftover input means
  // bytes followed the stream.
  if (ret != Z_STREAM_END || zs.avail_in != 0) {
    return Error::New("gunzip: not one whole gzip stream");
  }
  return out;
}

}  // namespace vt::server
