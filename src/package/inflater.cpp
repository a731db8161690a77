#include "package/inflater.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace vt::package {

static_assert(std::endian::native == std::endian::little,
              "the bit reader loads little-endian words");

namespace {

constexpr size_t kWindow = 32 * 1024;
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxMatch = 258;
// Room past the chunk for the last match and the word copy's overrun.
constexpr size_t kSlack = kMaxMatch + 32;

// A decode-table entry: the bits it takes in all (0-7: its codeword and
// the extra bits after it), the codeword's own length or a subtable's
// index bits (8-11), what it is (12-15), and its value (16-31): the
// literal, the length or distance base, or the subtable's start.
constexpr uint32_t kLiteral = 1u << 12;
constexpr uint32_t kEndOfBlock = 1u << 13;
constexpr uint32_t kSubtable = 1u << 14;
constexpr uint32_t kInvalid = 1u << 15;

constexpr int kLitLenBits = 11, kDistBits = 8, kPrecodeBits = 7;
constexpr uint64_t kLitLenMask = (1u << kLitLenBits) - 1;
// The most entries a table with subtables needs (zlib's examples/enough.c
// for 288 and 32 symbols, codes of up to 15 bits).
constexpr size_t kLitLenEnough = 2342, kDistEnough = 402;
constexpr int kMaxLitLen = 288, kMaxDist = 32, kPrecodeSyms = 19;

constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kPrecodeOrder[] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

// What each symbol decodes to, with the count of its extra bits in the
// low byte; entryFor adds its codeword's length.
uint32_t litLenResult(int sym) {
  if (sym < 256) return kLiteral | uint32_t(sym) << 16;
  if (sym == 256) return kEndOfBlock;
  if (sym >= 286) return kInvalid;
  return uint32_t{kLengthBase[sym - 257]} << 16 | kLengthExtra[sym - 257];
}
uint32_t distResult(int sym) {
  if (sym >= 30) return kInvalid;
  return uint32_t{kDistBase[sym]} << 16 | kDistExtra[sym];
}
uint32_t precodeResult(int sym) { return uint32_t(sym) << 16; }

uint32_t entryFor(uint32_t result, int len) {
  return (result & ~0xfffu) | uint32_t(len) << 8 | ((result & 0xff) + uint32_t(len));
}

uint32_t reverseBits(uint32_t code, int len) {
  uint32_t r = 0;
  for (int i = 0; i < len; i++, code >>= 1) r = r << 1 | (code & 1);
  return r;
}

// Builds the decode table of the canonical code with lengths lens[0, n):
// a primary table indexed by the next `table_bits` bits, and subtables
// for longer codewords. False for a set of lengths zlib refuses: one that
// is over-subscribed, or incomplete other than a single one-bit code (or
// none at all) where `partial` allows it.
bool buildTable(const uint8_t* lens, int n, uint32_t (*result)(int), uint32_t* table,
                int table_bits, size_t capacity, bool partial) {
  int count[16] = {};
  for (int s = 0; s < n; s++) count[lens[s]]++;
  int max = 15;
  while (max > 0 && count[max] == 0) max--;
  const size_t primary = size_t{1} << table_bits;
  if (max == 0) {
    if (!partial) return false;
    std::fill(table, table + primary, kInvalid | 1);
    return true;
  }
  int left = 1;
  for (int len = 1; len <= 15; len++) {
    left = (left << 1) - count[len];
    if (left < 0) return false;
  }
  if (left > 0) {
    if (!partial || max != 1) return false;
    std::fill(table, table + primary, kInvalid | 1);
  }

  uint16_t offs[16];
  offs[1] = 0;
  for (int len = 1; len < 15; len++) offs[len + 1] = uint16_t(offs[len] + count[len]);
  uint16_t sorted[kMaxLitLen];
  for (int s = 0; s < n; s++) {
    if (lens[s] != 0) sorted[offs[lens[s]]++] = uint16_t(s);
  }
  const int used = n - count[0];

  int remaining[16];
  std::copy(count, count + 16, remaining);
  uint32_t code = 0;
  int code_len = 0;
  size_t next_free = primary;
  uint32_t prefix = UINT32_MAX, sub_start = 0;
  for (int i = 0; i < used; i++) {
    const int s = sorted[i], len = lens[s];
    code <<= len - code_len;
    code_len = len;
    const uint32_t rev = reverseBits(code, len);
    code++;
    const uint32_t r = result(s);
    if (len <= table_bits) {
      const uint32_t entry = entryFor(r, len);
      for (size_t k = rev; k < primary; k += size_t{1} << len) table[k] = entry;
      remaining[len]--;
      continue;
    }
    const uint32_t low = rev & uint32_t(primary - 1);
    if (low != prefix) {
      // A new subtable, as deep as the longest codeword under this prefix.
      int sub_bits = len - table_bits;
      int room = 1 << sub_bits;
      while (sub_bits + table_bits < max) {
        room -= remaining[sub_bits + table_bits];
        if (room <= 0) break;
        sub_bits++;
        room <<= 1;
      }
      if (next_free + (size_t{1} << sub_bits) > capacity) return false;
      prefix = low;
      sub_start = uint32_t(next_free);
      table[low] = kSubtable | sub_start << 16 | uint32_t(sub_bits) << 8 | uint32_t(table_bits);
      next_free += size_t{1} << sub_bits;
    }
    const int sub_len = len - table_bits;
    const size_t sub_size = size_t{1} << ((table[low] >> 8) & 15);
    for (size_t k = rev >> table_bits; k < sub_size; k += size_t{1} << sub_len) {
      table[sub_start + k] = entryFor(r, sub_len);
    }
    remaining[len]--;
  }
  return true;
}

// The entry of the next symbol in `table`, whose primary part is indexed
// by `bits` bits; a subtable's pointer is followed, its bits consumed.
inline uint32_t lookup(const uint32_t* table, int bits, uint64_t& bb, int& bl) {
  uint32_t e = table[bb & ((uint64_t{1} << bits) - 1)];
  if (e & kSubtable) {
    bb >>= bits;
    bl -= bits;
    e = table[(e >> 16) + (bb & ((1u << ((e >> 8) & 15)) - 1))];
  }
  return e;
}

// Consumes an entry's codeword and extra bits in one step: its value (the
// literal, or the base) plus what the extra bits say.
inline uint32_t takeValue(uint32_t e, uint64_t& bb, int& bl) {
  const uint32_t total = e & 0xff;
  const uint32_t value =
      (e >> 16) + uint32_t((bb & ((uint64_t{1} << total) - 1)) >> ((e >> 8) & 15));
  bb >>= total;
  bl -= int(total);
  return value;
}

// The same for a literal, which has no extra bits.
inline uint32_t takeLiteral(uint32_t e, uint64_t& bb, int& bl) {
  bb >>= e & 0xff;
  bl -= int(e & 0xff);
  return e >> 16;
}

uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Copies a match of `len` bytes from `dist` back; may write up to 16
// bytes past its end, which the buffer's slack holds. Most matches are
// short: the first 16 bytes go without a loop.
inline void copyMatch(unsigned char* dst, size_t dist, size_t len) {
  const unsigned char* src = dst - dist;
  unsigned char* const end = dst + len;
  if (dist >= 8) {
    store64(dst, load64(src));
    store64(dst + 8, load64(src + 8));
    if (len <= 16) return;
    dst += 16;
    src += 16;
    do {
      store64(dst, load64(src));
      src += 8;
      dst += 8;
    } while (dst < end);
  } else if (dist == 1) {
    const uint64_t v = 0x0101010101010101ull * *src;
    do {
      store64(dst, v);
      dst += 8;
    } while (dst < end);
  } else {
    do *dst++ = *src++;
    while (dst < end);
  }
}

// The refusals read as the gzip reader reports them: zlib's words after
// "gzip: ".
Error dataError(const char* what) { return Error::New(std::string("gzip: ") + what); }

Error truncatedError() { return dataError("unexpected end of compressed data"); }

}  // namespace

// ---- FileInput ----

Result<size_t> ReadAt(const fs::File& file, unsigned char* buf, size_t n, int64_t off) {
  size_t have = 0;
  while (have < n) {
    ssize_t got = ::pread(file.fd(), buf + have, n - have, static_cast<off_t>(off + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return PathError("read", file.path(), errno);
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  return have;
}

FileInput::FileInput(const fs::File& file, int64_t at, size_t buffer_size)
    : file_(file),
      buf_(new unsigned char[buffer_size + kKeepBehind]),
      size_(buffer_size + kKeepBehind),
      base_(at),
      read_(at) {
  next_ = end_ = buf_.get();
}

Result<bool> FileInput::Refill() {
  // Keep the unread bytes and the few before them, which a decoder that
  // took bits ahead may give back.
  const unsigned char* keep = next_ - std::min<size_t>(kKeepBehind, next_ - buf_.get());
  const size_t behind = static_cast<size_t>(next_ - keep),
               unread = static_cast<size_t>(end_ - next_);
  std::memmove(buf_.get(), keep, behind + unread);
  base_ += keep - buf_.get();
  next_ = buf_.get() + behind;
  unsigned char* fill = buf_.get() + behind + unread;
  end_ = fill;
  if (eof_) return unread > 0;
  const size_t room = size_ - (behind + unread);
  auto got = ReadAt(file_, fill, room, read_);
  if (!got.ok()) return got.error();
  const size_t have = *got;
  read_ += static_cast<int64_t>(have);
  eof_ = have < room;
  end_ = fill + have;
  return next_ < end_;
}

Result<bool> FileInput::Byte(unsigned char* out) {
  if (next_ == end_) {
    auto more = Refill();
    if (!more.ok() || !*more) return more;
  }
  *out = *next_++;
  return true;
}

// ---- Inflater ----

namespace {

// The decode tables of one block's codes.
struct CodeTables {
  uint32_t litlen[kLitLenEnough];
  uint32_t dist[kDistEnough];
};

// The fixed codes' tables, built once: a stream may hold millions of tiny
// fixed-code blocks.
const CodeTables& fixedTables() {
  static const CodeTables* const tables = [] {
    auto* t = new CodeTables;
    uint8_t lens[kMaxLitLen + kMaxDist];
    std::fill(lens, lens + 144, 8);
    std::fill(lens + 144, lens + 256, 9);
    std::fill(lens + 256, lens + 280, 7);
    std::fill(lens + 280, lens + 288, 8);
    std::fill(lens + 288, lens + 320, 5);
    buildTable(lens, kMaxLitLen, litLenResult, t->litlen, kLitLenBits, kLitLenEnough, true);
    buildTable(lens + kMaxLitLen, kMaxDist, distResult, t->dist, kDistBits, kDistEnough, true);
    return t;
  }();
  return *tables;
}

}  // namespace

struct Inflater::Tables {
  CodeTables codes;
  uint32_t precode[1 << kPrecodeBits];
  uint8_t lens[kMaxLitLen + kMaxDist];
};

Inflater::Inflater()
    : out_(new unsigned char[kWindow + kChunk + kSlack]), tables_(std::make_unique<Tables>()) {
  pos_ = handed_ = valid_ = out_.get();
}

Inflater::~Inflater() = default;

void Inflater::Start(FileInput* in) {
  in_ = in;
  bitbuf_ = 0;
  bitsleft_ = overread_ = 0;
  pos_ = handed_ = valid_ = out_.get();
  block_ = Block::kNone;
  final_ = ended_ = boundary_ = false;
}

void Inflater::StartAt(FileInput* in, int bits, unsigned char byte,
                       std::span<const unsigned char> window) {
  Start(in);
  const size_t len = std::min(window.size(), kWindow);
  std::memcpy(out_.get(), window.data() + window.size() - len, len);
  pos_ = handed_ = out_.get() + len;
  if (bits != 0) {
    bitbuf_ = byte >> (8 - bits);
    bitsleft_ = bits;
  }
}

int64_t Inflater::BitOffset() const { return in_->Offset() * 8 - (bitsleft_ - overread_ * 8); }

std::span<const unsigned char> Inflater::Window() const {
  const size_t len = std::min(static_cast<size_t>(pos_ - valid_), kWindow);
  return {pos_ - len, len};
}

Result<size_t> Inflater::Read(unsigned char* buf, size_t n, bool block_stop) {
  if (n == 0) return size_t{0};
  while (pending() == 0) {
    if (ended_) return size_t{0};
    boundary_ = false;
    Error err = decode(block_stop);
    if (!err.ok()) return err;
  }
  const size_t k = std::min(n, pending());
  std::memcpy(buf, handed_, k);
  handed_ += k;
  return k;
}

void Inflater::makeRoom() {
  unsigned char* const limit = out_.get() + kWindow + kChunk;
  if (pos_ + kMaxMatch <= limit) return;
  const size_t keep = std::min(static_cast<size_t>(pos_ - valid_), kWindow);
  std::memmove(out_.get(), pos_ - keep, keep);
  valid_ = out_.get();
  pos_ = handed_ = out_.get() + keep;
}

Error Inflater::decode(bool block_stop) {
  makeRoom();
  unsigned char* const limit = out_.get() + kWindow + kChunk;
  for (;;) {
    if (block_ == Block::kNone) {
      Error err = blockHeader();
      if (!err.ok()) return err;
    }
    Error err = block_ == Block::kStored ? copyStored() : decodeHuffman();
    if (!err.ok()) return err;
    if (block_ != Block::kNone) return {};  // the output buffer is full
    if (final_) {
      ended_ = true;
      return alignToByte();
    }
    if (block_stop) {
      boundary_ = true;
      return {};
    }
    if (pos_ + kMaxMatch > limit) return {};
  }
}

Error Inflater::need(int n) {
  if (bitsleft_ >= n) return {};
  if (in_->end_ - in_->next_ < 8) return refillSlow();
  bitbuf_ |= load64(in_->next_) << bitsleft_;
  in_->next_ += (63 - bitsleft_) >> 3;
  bitsleft_ |= 56;
  return {};
}

Error Inflater::refillSlow() {
  while (bitsleft_ < 56) {
    if (in_->next_ == in_->end_) {
      auto more = in_->Refill();
      if (!more.ok()) return more.error();
      if (!*more) {
        // Past the end of the file: zero bits, which must never be used.
        if (++overread_ > 8) return truncatedError();
        bitsleft_ += 8;
        continue;
      }
    }
    bitbuf_ |= uint64_t{*in_->next_++} << bitsleft_;
    bitsleft_ += 8;
  }
  return {};
}

Result<uint32_t> Inflater::take(int n) {
  Error err = need(n);
  if (!err.ok()) return err;
  const uint32_t v = bits(n);
  consume(n);
  if (usedPastEnd()) return truncatedError();
  return v;
}

Error Inflater::alignToByte() {
  consume(bitsleft_ & 7);
  if (usedPastEnd()) return truncatedError();
  const int whole = bitsleft_ / 8 - overread_;
  in_->Unread(static_cast<size_t>(whole));
  bitbuf_ = 0;
  bitsleft_ = overread_ = 0;
  return {};
}

Error Inflater::blockHeader() {
  auto head = take(3);
  if (!head.ok()) return head.error();
  final_ = (*head & 1) != 0;
  switch (*head >> 1) {
    case 0: {
      Error err = alignToByte();
      if (!err.ok()) return err;
      unsigned char b[4];
      for (unsigned char& c : b) {
        auto got = in_->Byte(&c);
        if (!got.ok()) return got.error();
        if (!*got) return truncatedError();
      }
      const uint32_t len = b[0] | uint32_t{b[1]} << 8, nlen = b[2] | uint32_t{b[3]} << 8;
      if (len != (~nlen & 0xffff)) return dataError("invalid stored block lengths");
      stored_left_ = len;
      block_ = Block::kStored;
      return {};
    }
    case 1: {
      const CodeTables& fixed = fixedTables();
      litlen_ = fixed.litlen;
      dist_ = fixed.dist;
      block_ = Block::kHuffman;
      return {};
    }
    case 2:
      return dynamicTables();
    default:
      return dataError("invalid block type");
  }
}

Error Inflater::dynamicTables() {
  auto counts = take(14);
  if (!counts.ok()) return counts.error();
  const int nlen = int(*counts & 31) + 257, ndist = int(*counts >> 5 & 31) + 1,
            ncode = int(*counts >> 10) + 4;
  if (nlen > 286 || ndist > 30) return dataError("too many length or distance symbols");
  uint8_t pre[kPrecodeSyms] = {};
  for (int i = 0; i < ncode; i++) {
    auto len = take(3);
    if (!len.ok()) return len.error();
    pre[kPrecodeOrder[i]] = uint8_t(*len);
  }
  if (!buildTable(pre, kPrecodeSyms, precodeResult, tables_->precode, kPrecodeBits,
                  size_t{1} << kPrecodeBits, false)) {
    return dataError("invalid code lengths set");
  }
  uint8_t* lens = tables_->lens;
  for (int i = 0; i < nlen + ndist;) {
    Error err = need(kPrecodeBits + 7);
    if (!err.ok()) return err;
    const uint32_t e = tables_->precode[bits(kPrecodeBits)];
    consume(int(e & 0xff));
    if (usedPastEnd()) return truncatedError();
    const int sym = int(e >> 16);
    if (sym < 16) {
      lens[i++] = uint8_t(sym);
      continue;
    }
    int repeat;
    uint8_t value = 0;
    if (sym == 16) {
      if (i == 0) return dataError("invalid bit length repeat");
      value = lens[i - 1];
      repeat = 3 + int(bits(2));
      consume(2);
    } else if (sym == 17) {
      repeat = 3 + int(bits(3));
      consume(3);
    } else {
      repeat = 11 + int(bits(7));
      consume(7);
    }
    if (usedPastEnd()) return truncatedError();
    if (i + repeat > nlen + ndist) return dataError("invalid bit length repeat");
    std::fill(lens + i, lens + i + repeat, value);
    i += repeat;
  }
  if (lens[256] == 0) return dataError("invalid code -- missing end-of-block");
  if (!buildTable(lens, nlen, litLenResult, tables_->codes.litlen, kLitLenBits, kLitLenEnough,
                  true)) {
    return dataError("invalid literal/lengths set");
  }
  if (!buildTable(lens + nlen, ndist, distResult, tables_->codes.dist, kDistBits, kDistEnough,
                  true)) {
    return dataError("invalid distances set");
  }
  litlen_ = tables_->codes.litlen;
  dist_ = tables_->codes.dist;
  block_ = Block::kHuffman;
  return {};
}

Error Inflater::copyStored() {
  unsigned char* const limit = out_.get() + kWindow + kChunk;
  while (stored_left_ > 0 && pos_ < limit) {
    if (in_->next_ == in_->end_) {
      auto more = in_->Refill();
      if (!more.ok()) return more.error();
      if (!*more) return truncatedError();
    }
    const size_t k = std::min({size_t{stored_left_}, static_cast<size_t>(in_->end_ - in_->next_),
                               static_cast<size_t>(limit - pos_)});
    std::memcpy(pos_, in_->next_, k);
    in_->next_ += k;
    pos_ += k;
    stored_left_ -= static_cast<uint32_t>(k);
  }
  if (stored_left_ == 0) block_ = Block::kNone;
  return {};
}

// The hot loop keeps the bit buffer and both positions in locals and
// writes them back whenever it leaves or calls out.
Error Inflater::decodeHuffman() {
  const uint32_t* const litlen = litlen_;
  const uint32_t* const dist_table = dist_;
  unsigned char* const limit = out_.get() + kWindow + kChunk - kMaxMatch;
  unsigned char* out = pos_;
  uint64_t bb = bitbuf_;
  int bl = bitsleft_;
  const unsigned char* in = in_->next_;
  const unsigned char* in_end = in_->end_;
  Error err;
  auto save = [&] {
    pos_ = out;
    bitbuf_ = bb;
    bitsleft_ = bl;
    in_->next_ = in;
  };
  auto load = [&] {
    bb = bitbuf_;
    bl = bitsleft_;
    in = in_->next_;
    in_end = in_->end_;
  };
  bool tail = overread_ != 0;  // past the end of the file: no shortcuts
  while (out <= limit) {
    if (in_end - in >= 8) {
      bb |= load64(in) << bl;
      in += (63 - bl) >> 3;
      bl |= 56;
    } else {
      save();
      err = refillSlow();
      load();
      tail = overread_ != 0;
      if (!err.ok()) break;
    }
    uint32_t e = lookup(litlen, kLitLenBits, bb, bl);
    if (e & kLiteral) {
      // Up to two more literals fit in what the refill gave.
      const uint32_t literal = takeLiteral(e, bb, bl);
      if (tail && bl < overread_ * 8) {
        err = truncatedError();
        break;
      }
      *out++ = static_cast<unsigned char>(literal);
      if (tail) continue;
      e = litlen[bb & kLitLenMask];
      if (!(e & kLiteral)) continue;
      *out++ = static_cast<unsigned char>(takeLiteral(e, bb, bl));
      e = litlen[bb & kLitLenMask];
      if (!(e & kLiteral)) continue;
      *out++ = static_cast<unsigned char>(takeLiteral(e, bb, bl));
      continue;
    }
    const uint32_t length = takeValue(e, bb, bl);
    if (tail && bl < overread_ * 8) {
      err = truncatedError();
      break;
    }
    if (e & (kEndOfBlock | kInvalid)) {
      if (e & kInvalid) {
        err = dataError("invalid literal/length code");
      } else {
        block_ = Block::kNone;
      }
      break;
    }
    e = lookup(dist_table, kDistBits, bb, bl);
    const uint32_t dist = takeValue(e, bb, bl);
    if (tail && bl < overread_ * 8) {
      err = truncatedError();
      break;
    }
    if (e & kInvalid) {
      err = dataError("invalid distance code");
      break;
    }
    if (dist > static_cast<size_t>(out - valid_)) {
      err = dataError("invalid distance too far back");
      break;
    }
    copyMatch(out, dist, length);
    out += length;
  }
  save();
  return err;
}

}  // namespace vt::package
