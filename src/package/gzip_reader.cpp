/*
 * Turns a gzip file into decompressed bytes, checking headers and trailers on the way. The Open
 * functions set up a reader; Read bounds each request for a half of a split stream, and produce
 * inflates, sums and steps from one member to the next. Header parsing, inflater_ and trailer
 * checks take turns on in_, each starting at the byte where the one before stopped. out_ runs on
 * across members, while crc_ and length_ start again with each.
 */
#include "package/gzip_reader.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "util/error.h"

namespace vt::package {

namespace {

constexpr size_t kInputBuffer = 32 * 1024;
constexpr size_t kTrailer = 8;

// Header flags (RFC 1952).
constexpr unsigned char kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10,
                        kReservedFlags = 0xe0;

// Bytes 78 56 34 12 (hex) give 0x12345678.
uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

GzipReader::GzipReader(fs::File& file, int64_t at) : file_(file), in_(file, at, kInputBuffer) {}

GzipReader::~GzipReader() = default;

Result<std::unique_ptr<GzipReader>> GzipReader::Open(fs::File& file, RestartFinder* finder) {
  std::unique_ptr<GzipReader> r(new GzipReader(file, 0));
  r->finder_ = finder;
  // Parse the first member's header now, so a file that is not gzip fails
  // here rather than at the first read.
  Error err = r->readHeader("gzip: unexpected end of file in header");
  if (!err.ok()) return err;
  return r;
}

Result<std::unique_ptr<GzipReader>> GzipReader::OpenFirstHalf(fs::File& file, const Split& split) {
  auto r = Open(file);
  if (!r.ok()) return r;
  (*r)->split_ = split;
  (*r)->first_half_ = true;
  (*r)->end_ = split.at;
  return r;
}

Result<std::unique_ptr<GzipReader>> GzipReader::OpenSecondHalf(fs::File& file, const Split& split) {
  const RestartPoint& p = *split.point;
  std::unique_ptr<GzipReader> r(new GzipReader(file, p.in));
  // As zlib's examples/zran.c starts at an access point: the bits of the
  // next block held in the byte before, then the window.
  r->inflater_.StartAt(&r->in_, p.bits, p.byte, p.window);
  // No header is read here, as p.in lies inside a member's data. raw_ tells checkTrailerValues to
  // join the point's CRC-32 with crc_.
  r->raw_ = true;
  r->out_ = p.out;
  r->member_out_ = p.member_out;
  r->crc_before_ = p.crc;
  r->length_before_ = static_cast<uint32_t>(p.out - p.member_out);
  r->split_ = split;
  return r;
}

Error GzipReader::readHeader(const char* eof) {
  bool summing = false;
  uint32_t sum = 0;
  auto next = [&](unsigned char* c) -> Error {
    auto got = in_.Byte(c);
    if (!got.ok()) return got.error();
    if (!*got) return Error::New(eof);
    if (summing) sum = libdeflate_crc32(sum, c, 1);
    return {};
  };
  auto take = [&](unsigned char* buf, size_t n) -> Error {
    for (size_t i = 0; i < n; i++) {
      Error err = next(buf + i);
      if (!err.ok()) return err;
    }
    return {};
  };
  // Up to zero byte, as a name or a comment ends.
  auto skipString = [&]() -> Error {
    unsigned char c = 1;
    while (c != 0) {
      Error err = next(&c);
      if (!err.ok()) return err;
    }
    return {};
  };

  unsigned char h[10];
  Error err = take(h, 2);
  if (!err.ok()) return err;
  if (h[0] != 0x1f || h[1] != 0x8b) return Error::New("gzip: incorrect header check");
  if (!(err = take(h + 2, 2)).ok()) return err;
  if (h[2] != 8) return Error::New("gzip: unknown compression method");
  const unsigned char flags = h[3];
  if ((flags & kReservedFlags) != 0) return Error::New("gzip: unknown header flags set");
  if ((flags & kHeaderCrc) != 0) {
    summing = true;
    // The flag asking for this sum is itself among the first four bytes, so they are summed
    // afterwards; `next` adds the rest as it reads.
    sum = libdeflate_crc32(0, h, 4);
  }
  if (!(err = take(h + 4, 6)).ok()) return err;  // time, extra flags, system
  if ((flags & kExtra) != 0) {
    unsigned char len[2];
    if (!(err = take(len, 2)).ok()) return err;
    // The length is little-endian: bytes 2 and 1 mean 2 + 256 = 258 bytes to skip.
    for (unsigned n = len[0] | unsigned{len[1]} << 8, i = 0; i < n; i++) {
      unsigned char c;
      if (!(err = next(&c)).ok()) return err;
    }
  }
  if ((flags & kName) != 0 && !(err = skipString()).ok()) return err;
  if ((flags & kComment) != 0 && !(err = skipString()).ok()) return err;
  if ((flags & kHeaderCrc) != 0) {
    const uint32_t want = sum & 0xffff;
    // The two CRC bytes are not part of their own sum.
    summing = false;
    unsigned char c[2];
    if (!(err = take(c, 2)).ok()) return err;
    if ((c[0] | uint32_t{c[1]} << 8) != want) return Error::New("gzip: header crc mismatch");
  }
  inflater_.Start(&in_);
  crc_ = 0;
  length_ = 0;
  return {};
}

// Relies on the inflater having given back the whole bytes it took ahead, which leaves in_ at the
// trailer's first byte.
Error GzipReader::checkTrailer() {
  unsigned char t[kTrailer];
  for (unsigned char& c : t) {
    auto got = in_.Byte(&c);
    if (!got.ok()) return got.error();
    if (!*got) return Error::New("gzip: unexpected end of compressed data");
  }
  return checkTrailerValues(le32(t), le32(t + 4));
}

Error GzipReader::checkTrailerValues(uint32_t crc, uint32_t length) const {
  // The member's CRC-32 joins what came before this reader's part of it.
  const uint32_t whole =
      raw_ ? static_cast<uint32_t>(
                 crc32_combine(crc_before_, crc_, static_cast<z_off_t>(out_ - split_.point->out)))
           : crc_;
  if (crc != whole) return Error::New("gzip: incorrect data check");
  // These counts wrap modulo 2^32, as the trailer's does, so a member of 4 GiB or more still
  // compares equal.
  if (length != static_cast<uint32_t>(length_before_ + length_)) {
    return Error::New("gzip: incorrect length check");
  }
  return {};
}

void GzipReader::recordPoint() {
  RestartPoint p;
  const int64_t bit = inflater_.BitOffset();
  // Rounds up to a whole byte: for bit 8003, `in` is 1001 and `bits` is 8008 - 8003 = 5, the top
  // five bits of byte 1000.
  p.in = (bit + 7) / 8;
  p.bits = static_cast<int>(p.in * 8 - bit);
  if (p.bits != 0) {
    // Reads by offset, leaving in_ where it is. On failure no point is recorded and reading goes
    // on; a later boundary may still give one.
    auto got = ReadAt(file_, &p.byte, 1, p.in - 1);
    if (!got.ok() || *got != 1) return;
  }
  p.out = out_;
  p.member_out = member_out_;
  p.crc = crc_;
  const auto window = inflater_.Window();
  p.window.assign(window.begin(), window.end());
  finder_->Record(std::move(p));
}

// Clips the new bytes to the overlap. With the point at 1000, split_.at at 5000, and 500 bytes
// made ending at 1200, only the last 200 are summed.
void GzipReader::sumOverlap(const unsigned char* end, size_t made) {
  const int64_t from = std::max(out_ - static_cast<int64_t>(made), split_.point->out);
  const int64_t to = std::min(out_, split_.at);
  if (from < to) {
    overlap_crc_ =
        libdeflate_crc32(overlap_crc_, end - (out_ - from), static_cast<size_t>(to - from));
  }
}

std::optional<uint32_t> GzipReader::OverlapCrc() const {
  if (split_.point == nullptr || out_ < split_.at) return std::nullopt;
  return overlap_crc_;
}

Result<size_t> GzipReader::Read(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  if (split_.stop != nullptr && split_.stop->load(std::memory_order_relaxed)) {
    return Error::New("gzip: stopped");
  }
  // Keeps `made` within 32 bits, so produce's cast for length_ loses nothing.
  if (n > UINT32_MAX) n = UINT32_MAX;
  if (first_half_) {
    if (out_ >= end_) return size_t{0};
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - out_));
    // Stop at the point, to compare what came before it.
    const int64_t at = split_.point->out;
    // produce compares only when out_ equals the point exactly, so a read must not jump over it.
    // At 900 with the point at 1000, a request for 4096 is cut to 100.
    if (out_ < at) n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), at - out_));
  } else if (split_.point != nullptr) {
    // The second half drops what the first gives.
    while (out_ < split_.at && !done_) {
      // The caller's buffer is scratch space here: dropped bytes are still summed, then
      // overwritten. The bound stops out_ exactly at split_.at, so the next byte is the first to
      // hand out.
      auto got = produce(
          buf, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), split_.at - out_)));
      if (!got.ok()) return got;
    }
  }
  return produce(buf, n);
}

Result<size_t> GzipReader::produce(char* buf, size_t n) {
  auto* const out = reinterpret_cast<unsigned char*>(buf);
  // Loops past members without data, since returning 0 would tell the caller that the stream had
  // ended.
  while (!done_) {
    // Decided before inflating, because the inflater must be told in advance to stop at a block's
    // end.
    const bool seek = finder_ != nullptr && finder_->Due(member_, out_, in_.Offset());
    auto got = inflater_.Read(out, n, seek);
    if (!got.ok()) return got;
    const size_t made = *got;
    crc_ = libdeflate_crc32(crc_, out, made);
    length_ += static_cast<uint32_t>(made);
    out_ += static_cast<int64_t>(made);
    if (split_.point != nullptr) {
      sumOverlap(out + made, made);
      if (first_half_ && out_ == split_.point->out && made > 0 &&
          (crc_ != split_.point->crc || member_out_ != split_.point->member_out)) {
        return Error::New("gzip: incorrect data check");
      }
    }
    // A point inside a member's data, at the end of a block that is not its
    // last: inflating on from there needs only the window.
    if (seek && inflater_.AtBlockEnd() && out_ > member_out_) recordPoint();
    // n is not zero here, so the inflater returns 0 only when the member's last block is used up.
    if (made > 0) return made;

    // The member's data ended; its trailer follows, and perhaps another
    // member. The end of the file after a trailer is the regular end of
    // the stream.
    Error err = checkTrailer();
    if (!err.ok()) return err;
    unsigned char peek;
    // One byte tells the end of the file from another member. Whatever follows must parse as a
    // gzip header, or the read fails.
    auto more = in_.Byte(&peek);
    if (!more.ok()) return more.error();
    if (!*more) {
      done_ = true;
      break;
    }
    // readHeader needs this byte back as the first of the magic number.
    in_.Unread(1);
    raw_ = false;
    // The next member is read from its own start, so nothing before it joins its sums.
    crc_before_ = length_before_ = 0;
    ++member_;
    member_out_ = out_;
    err = readHeader("gzip: unexpected end of compressed data");
    if (!err.ok()) return err;
  }
  return size_t{0};
}

}  // namespace vt::package
