// The inflater against zlib: what zlib's deflate writes comes back byte
// for byte whatever the read sizes, the input stands on the first byte
// after the stream, and damaged streams are refused where zlib refuses
// them.
#include "package/inflater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "package/zlib_testutil.h"
#include "util/fs.h"
#include "util/tempdir_testutil.h"

namespace vt::package {
namespace {

using vt::package::testing::ZlibInflate;
using vt::testing::TempDir;
using vt::testing::WriteFile;

// Raw deflate of data by zlib with the given level and strategy.
std::string Deflate(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Text with words that repeat near and far, runs, and incompressible bytes.
std::string Sample(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    switch (rng() % 4) {
      case 0:
        s.append(rng() % 300 + 1, char('a' + rng() % 3));
        break;
      case 1:
        for (int i = rng() % 200; i > 0; i--) s += char(rng());
        break;
      default:
        for (int i = rng() % 60; i > 0; i--) {
          static const char* words[] = {"theme ", "www/", "index.html ", "{color:#fff}", "\n"};
          s += words[rng() % 5];
        }
    }
  }
  s.resize(size);
  return s;
}

class InflaterTest : public ::testing::Test {
 protected:
  // Inflates `bytes` (a stream, then whatever follows it) read `step`
  // bytes at a time; gives the output or "error: " and the message, and
  // where the input stands after the stream.
  std::string Inflate(const std::string& bytes, size_t step, int64_t* after = nullptr,
                      bool block_stop = false) {
    WriteFile(path_, bytes);
    auto file = fs::File::Open(path_, O_RDONLY);
    EXPECT_TRUE(file.ok());
    FileInput in(*file, 0, 4096);  // small, so streams cross many refills
    Inflater inflater;
    inflater.Start(&in);
    std::string out, buf(step, '\0');
    for (;;) {
      auto got = inflater.Read(reinterpret_cast<unsigned char*>(buf.data()), step, block_stop);
      if (!got.ok()) return "error: " + got.error().message();
      if (*got == 0) break;
      out.append(buf, 0, *got);
    }
    EXPECT_TRUE(inflater.Ended());
    if (after != nullptr) *after = in.Offset();
    return out;
  }

  TempDir dir_;
  std::string path_ = dir_ / "stream";
};

TEST_F(InflaterTest, GivesBackWhatZlibCompressed) {
  const struct {
    const char* what;
    size_t size;
    int level, strategy;
  } cases[] = {
      {"empty", 0, 6, Z_DEFAULT_STRATEGY},
      {"one byte", 1, 6, Z_DEFAULT_STRATEGY},
      {"stored blocks", 200000, 0, Z_DEFAULT_STRATEGY},
      {"fast", 300000, 1, Z_DEFAULT_STRATEGY},
      {"default", 700000, 6, Z_DEFAULT_STRATEGY},
      {"best", 300000, 9, Z_DEFAULT_STRATEGY},
      {"fixed codes", 300000, 6, Z_FIXED},
      {"literals only", 300000, 6, Z_HUFFMAN_ONLY},
      {"runs only", 300000, 6, Z_RLE},
  };
  for (const auto& c : cases) {
    const std::string data = Sample(c.size, 7);
    const std::string raw = Deflate(data, c.level, c.strategy);
    for (size_t step : {size_t{1}, size_t{777}, size_t{65536}}) {
      if (step == 1 && c.size > 1000) continue;
      int64_t after = -1;
      // The trailer's place: the stream's bytes, then what follows.
      EXPECT_EQ(Inflate(raw + "TRAILER!", step, &after), data) << c.what << ", steps of " << step;
      EXPECT_EQ(after, int64_t(raw.size())) << c.what;
    }
    EXPECT_EQ(Inflate(raw, 4096, nullptr, true), data) << c.what << ", stopping at blocks";
  }
}

TEST_F(InflaterTest, RefusesDamagedStreamsAsZlibDoes) {
  using namespace std::string_literals;
  const std::string good = Deflate(Sample(50000, 3), 6);
  const struct {
    const char* what;
    std::string raw, want;
  } cases[] = {
      {"reserved block type", "\x07"s, "error: gzip: invalid block type"},
      {"stored lengths that disagree", "\x01\x05\x00\x05\x00hello"s,
       "error: gzip: invalid stored block lengths"},
      {"a match before any data", "\x03\x02\x00\x00"s,
       "error: gzip: invalid distance too far back"},
      {"too many length codes", "\xfd\xff\xff"s,
       "error: gzip: too many length or distance symbols"},
      {"cut inside a stored block", "\x01\x05\x00\xfa\xffhel"s,
       "error: gzip: unexpected end of compressed data"},
      {"cut short", good.substr(0, good.size() / 2),
       "error: gzip: unexpected end of compressed data"},
      {"last byte missing", good.substr(0, good.size() - 1),
       "error: gzip: unexpected end of compressed data"},
      {"nothing at all", "", "error: gzip: unexpected end of compressed data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZlibInflate(c.raw), c.want) << c.what << " (zlib)";
    EXPECT_EQ(Inflate(c.raw, 4096), c.want) << c.what;
  }
}

// Streams with bytes changed at random: the inflater accepts exactly those
// zlib accepts, with the same output. Where both refuse, the words may
// differ only where zlib itself stops for want of input.
TEST_F(InflaterTest, AgreesWithZlibOnDamagedStreams) {
  std::mt19937 rng(24);
  const std::string sources[] = {Deflate(Sample(20000, 1), 6), Deflate(Sample(3000, 2), 9, Z_FIXED),
                                 Deflate(Sample(8000, 5), 1, Z_HUFFMAN_ONLY)};
  int refused = 0;
  for (int i = 0; i < 1500; i++) {
    std::string raw = sources[i % 3];
    for (int k = rng() % 3 + 1; k > 0; k--) raw[rng() % raw.size()] ^= char(1 << (rng() % 8));
    const std::string want = ZlibInflate(raw), got = Inflate(raw, 65536);
    const bool zlib_ok = want.rfind("error: ", 0) != 0, ours_ok = got.rfind("error: ", 0) != 0;
    ASSERT_EQ(ours_ok, zlib_ok) << "case " << i << ": zlib " << want.substr(0, 80) << ", ours "
                                << got.substr(0, 80);
    if (zlib_ok) {
      ASSERT_EQ(got, want) << "case " << i;
    } else {
      refused++;
    }
  }
  EXPECT_GT(refused, 100);  // the damage reached the decoder's checks
}

}  // namespace
}  // namespace vt::package
