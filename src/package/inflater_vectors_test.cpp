// Hand-made deflate streams for the inflater's riskiest paths, which zlib's
// deflate seldom or never writes: codewords of the full 15 bits (decoded
// through subtables) and copies that overlap their own output at distances
// 1 to 7 (the word-at-a-time copy must not read bytes it has not written
// yet). Each is checked against what it means and against zlib.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "package/inflater.h"
#include "package/zlib_testutil.h"
#include "util/fs.h"
#include "util/tempdir_testutil.h"

namespace vt::package {
namespace {

using vt::package::testing::ZlibInflate;
using vt::testing::TempDir;
using vt::testing::WriteFile;

// Writes a deflate stream: fields and extra bits from the low bit up,
// Huffman codewords from their first bit (RFC 1951, 3.1.1).
class BitWriter {
 public:
  void Bits(uint32_t value, int n) {
    for (int i = 0; i < n; i++) put((value >> i) & 1);
  }
  void Code(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; i--) put((code >> i) & 1);
  }
  std::string Done() {
    if (n_ > 0) out_ += static_cast<char>(acc_);
    acc_ = n_ = 0;
    return out_;
  }

 private:
  void put(uint32_t bit) {
    acc_ |= bit << n_;
    if (++n_ == 8) {
      out_ += static_cast<char>(acc_);
      acc_ = n_ = 0;
    }
  }
  std::string out_;
  uint32_t acc_ = 0;
  int n_ = 0;
};

constexpr int kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistanceBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                 33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The symbol of the largest base at or under `value`.
template <size_t N>
int SymbolOf(const int (&base)[N], int value) {
  int i = static_cast<int>(N) - 1;
  while (base[i] > value) --i;
  return i;
}

// A block with the fixed codes (RFC 1951, 3.2.6).
class FixedBlock {
 public:
  explicit FixedBlock(bool final) {
    w_.Bits(final ? 1 : 0, 1);
    w_.Bits(1, 2);
  }
  void Literal(int sym) {
    if (sym < 144) {
      w_.Code(0x30 + sym, 8);
    } else if (sym < 256) {
      w_.Code(0x190 + sym - 144, 9);
    } else if (sym < 280) {
      w_.Code(sym - 256, 7);
    } else {
      w_.Code(0xC0 + sym - 280, 8);
    }
  }
  void Match(int length, int distance) {
    const int l = SymbolOf(kLengthBase, length);
    Literal(257 + l);
    w_.Bits(length - kLengthBase[l], kLengthExtra[l]);
    const int d = SymbolOf(kDistanceBase, distance);
    w_.Code(d, 5);
    w_.Bits(distance - kDistanceBase[d], kDistanceExtra[d]);
  }
  std::string End() {
    Literal(256);
    return w_.Done();
  }

 private:
  BitWriter w_;
};

// The canonical codewords for code lengths (RFC 1951, 3.2.2).
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int count[16] = {};
  for (int len : lengths) count[len]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); i++) {
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

// Appends a copy of `length` bytes from `distance` back, a byte at a time:
// what an overlapping copy means.
void CopyBack(std::string& out, int length, int distance) {
  for (int i = 0; i < length; i++) out += out[out.size() - distance];
}

class InflaterVectorsTest : public ::testing::Test {
 protected:
  // Our inflater's output for a raw stream, read `step` bytes at a time,
  // or "error: " and its message.
  std::string Inflate(const std::string& raw, size_t step, bool block_stop = false) {
    WriteFile(path_, raw);
    auto file = fs::File::Open(path_, O_RDONLY);
    EXPECT_TRUE(file.ok());
    FileInput in(*file, 0, 4096);
    Inflater inflater;
    inflater.Start(&in);
    std::string out, buf(step, '\0');
    for (;;) {
      auto got = inflater.Read(reinterpret_cast<unsigned char*>(buf.data()), step, block_stop);
      if (!got.ok()) return "error: " + got.error().message();
      if (*got == 0) return out;
      out.append(buf, 0, *got);
    }
  }

  // Our output and zlib's must both be `want`, whatever the read size.
  void ExpectBoth(const std::string& raw, const std::string& want, const std::string& what) {
    EXPECT_EQ(ZlibInflate(raw), want) << what << ": zlib";
    for (size_t step : {size_t{1}, size_t{7}, size_t{65536}}) {
      if (step == 1 && want.size() > 100000) continue;
      EXPECT_EQ(Inflate(raw, step), want) << what << ", steps of " << step;
    }
    EXPECT_EQ(Inflate(raw, 4096, true), want) << what << ", stopping at blocks";
  }

  TempDir dir_;
  std::string path_ = dir_ / "stream";
};

TEST_F(InflaterVectorsTest, CopiesThatOverlapTheirOwnOutput) {
  for (int distance = 1; distance <= 7; distance++) {
    for (int length : {3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 100, 257, 258}) {
      FixedBlock block(true);
      std::string want;
      for (int i = 0; i < distance; i++) {
        block.Literal('a' + i);
        want += static_cast<char>('a' + i);
      }
      block.Match(length, distance);
      CopyBack(want, length, distance);
      block.Literal('Z');  // right after the copy: it must not be overwritten
      want += 'Z';
      ExpectBoth(block.End(), want,
                 "distance " + std::to_string(distance) + ", length " + std::to_string(length));
    }
  }
}

// Runs of overlapping copies long enough to fill the output chunk and slide
// the window many times, so copies meet every place in the buffer.
TEST_F(InflaterVectorsTest, OverlappingCopiesAcrossWindowSlides) {
  std::mt19937 rng(11);
  for (int distance = 1; distance <= 7; distance++) {
    FixedBlock block(true);
    std::string want;
    for (int i = 0; i < distance; i++) {
      const int c = static_cast<int>(rng() % 256);
      block.Literal(c);
      want += static_cast<char>(c);
    }
    while (want.size() < 300000) {
      const int length = static_cast<int>(rng() % 256) + 3;
      const int d = (rng() % 4 == 0) ? static_cast<int>(rng() % 7) + 1 : distance;
      if (d > static_cast<int>(want.size())) continue;
      block.Match(length, d);
      CopyBack(want, length, d);
      if (rng() % 8 == 0) {
        const int c = static_cast<int>(rng() % 256);
        block.Literal(c);
        want += static_cast<char>(c);
      }
    }
    ExpectBoth(block.End(), want, "runs at distance " + std::to_string(distance));
  }
}

// A dynamic block whose literal/length and distance codes go down to 15
// bits: one 15-bit literal, the end of block in 15 bits, and copies through
// two 15-bit distance codes.
struct DynamicCodes {
  std::vector<int> litlen = std::vector<int>(259);  // up to symbol 258, a copy of 4
  std::vector<int> dist = std::vector<int>(16);
  DynamicCodes() {
    for (int k = 0; k < 13; k++) litlen['a' + k] = k + 1;
    litlen[258] = 14;
    litlen['z'] = 15;
    litlen[256] = 15;
    for (int k = 0; k < 14; k++) dist[k] = k + 1;
    dist[14] = dist[15] = 15;
  }
};

// The stream with `header` as the code lengths sent and `codes` as the ones
// the data is written with, and what it means.
std::string LongCodesStream(const DynamicCodes& header, const DynamicCodes& codes,
                            std::string* want) {
  BitWriter w;
  w.Bits(1, 1);  // the last block
  w.Bits(2, 2);  // dynamic codes
  w.Bits(static_cast<uint32_t>(header.litlen.size() - 257), 5);
  w.Bits(static_cast<uint32_t>(header.dist.size() - 1), 5);
  w.Bits(19 - 4, 4);
  // The code-length code: lengths 0-15 in four bits each, so the codeword
  // of each length is the length itself; 16, 17 and 18 unused.
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
  for (int sym : kOrder) w.Bits(sym < 16 ? 4 : 0, 3);
  for (int len : header.litlen) w.Code(len, 4);
  for (int len : header.dist) w.Code(len, 4);

  const auto lit = CanonicalCodes(codes.litlen);
  const auto dist = CanonicalCodes(codes.dist);
  auto literal = [&](int sym) {
    w.Code(lit[sym], codes.litlen[sym]);
    if (sym < 256) *want += static_cast<char>(sym);
  };
  auto copy4 = [&](int distance) {
    w.Code(lit[258], codes.litlen[258]);
    const int d = SymbolOf(kDistanceBase, distance);
    w.Code(dist[d], codes.dist[d]);
    w.Bits(distance - kDistanceBase[d], kDistanceExtra[d]);
    CopyBack(*want, 4, distance);
  };
  for (int i = 0; i < 300; i++) literal(i % 3 == 0 ? 'z' : 'a' + i % 13);
  copy4(200);  // distance code 15: 15 bits
  copy4(150);  // distance code 14: 15 bits
  copy4(1);    // distance code 0: one bit, overlapping
  literal('z');
  w.Code(lit[256], codes.litlen[256]);
  return w.Done();
}

TEST_F(InflaterVectorsTest, FifteenBitCodewords) {
  const DynamicCodes codes;
  std::string want;
  ExpectBoth(LongCodesStream(codes, codes, &want), want, "15-bit codes");

  // The same lengths one short or one missing: refused as zlib refuses.
  DynamicCodes over, incomplete, over_dist;
  over.litlen['z'] = 14;
  incomplete.litlen['z'] = 0;
  over_dist.dist[15] = 14;
  for (const auto& [what, header] :
       {std::pair{"over-subscribed literals", over}, std::pair{"incomplete literals", incomplete},
        std::pair{"over-subscribed distances", over_dist}}) {
    std::string ignored;
    const std::string raw = LongCodesStream(header, codes, &ignored);
    const std::string theirs = ZlibInflate(raw);
    EXPECT_EQ(theirs.rfind("error: ", 0), 0u) << what;
    EXPECT_EQ(Inflate(raw, 4096), theirs) << what;
  }
}

}  // namespace
}  // namespace vt::package
