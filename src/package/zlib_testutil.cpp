/*
 * Inflates a raw deflate string with zlib, 4096 output bytes at a time, and returns the output or
 * an error text.
 */
#include "package/zlib_testutil.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vt::package::testing {

std::string ZlibInflate(const std::string& raw) {
  z_stream zs{};
  // Negative window bits make zlib expect bare deflate data without header or checksum.
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  std::string out;
  char buf[4096];
  int ret;
  // A full buffer may hide pending output, so only then is inflate called again.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    ret = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (ret == Z_OK && zs.avail_out == 0);
  inflateEnd(&zs);
  if (ret == Z_STREAM_END) return out;
  if (ret == Z_DATA_ERROR) return std::string("error: gzip: ") + zs.msg;
  return "error: gzip: unexpected end of compressed data";
}

}  // namespace vt::package::testing
