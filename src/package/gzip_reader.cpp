#include "package/gzip_reader.h"

#include <errno.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "util/error.h"

namespace vt::package {

namespace {

constexpr size_t kInputBuffer = 64 * 1024;
// Window bits for gzip framing only (no zlib or raw streams).
constexpr int kGzipOnly = 16 + MAX_WBITS;
constexpr int kRaw = -MAX_WBITS;
constexpr size_t kTrailer = 8;
// inflate's data_type after Z_BLOCK: stopped at the end of a block; that
// block is the member's last.
constexpr int kAtBlockEnd = 128, kInLastBlock = 64;

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads up to n bytes at `off`; short only at the end of the file.
Result<size_t> readAt(const fs::File& file, unsigned char* buf, size_t n, int64_t off) {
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

}  // namespace

GzipReader::GzipReader(fs::File& file) : file_(file), in_(kInputBuffer) {}

GzipReader::~GzipReader() {
  if (zs_ready_) inflateEnd(&zs_);
}

Result<std::unique_ptr<GzipReader>> GzipReader::Open(fs::File& file, RestartFinder* finder) {
  std::unique_ptr<GzipReader> r(new GzipReader(file));
  if (inflateInit2(&r->zs_, kGzipOnly) != Z_OK) return Error::New("gzip: cannot set up zlib");
  r->zs_ready_ = true;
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
  std::unique_ptr<GzipReader> r(new GzipReader(file));
  if (inflateInit2(&r->zs_, kRaw) != Z_OK) return Error::New("gzip: cannot set up zlib");
  r->zs_ready_ = true;
  // As zlib's examples/zran.c starts at an access point: the bits of the
  // next block held in the byte before, then the window.
  if (p.bits != 0 && inflatePrime(&r->zs_, p.bits, p.byte >> (8 - p.bits)) != Z_OK) {
    return Error::New("gzip: cannot set up zlib");
  }
  if (inflateSetDictionary(&r->zs_, p.window.data(), static_cast<uInt>(p.window.size())) != Z_OK) {
    return Error::New("gzip: cannot set up zlib");
  }
  r->in_base_ = r->in_next_ = p.in;
  r->raw_ = true;
  r->out_ = p.out;
  r->member_out_ = p.member_out;
  r->crc_before_ = p.crc;
  r->length_before_ = static_cast<uint32_t>(p.out - p.member_out);
  r->split_ = split;
  return r;
}

Error GzipReader::readHeader(const char* eof) {
  Bytef* const out = zs_.next_out;
  const uInt room = zs_.avail_out;
  head_ = gz_header{};
  if (inflateValidate(&zs_, 1) != Z_OK || inflateGetHeader(&zs_, &head_) != Z_OK) {
    return Error::New("gzip: cannot set up zlib");
  }
  unsigned char sink = 0;
  while (head_.done == 0) {
    auto more = fill();
    if (!more.ok()) return more.error();
    if (!*more) return Error::New(eof);
    zs_.next_out = &sink;
    zs_.avail_out = 0;
    int ret = inflate(&zs_, Z_BLOCK);
    if (ret != Z_OK && ret != Z_BUF_ERROR) return zlibError(ret);
  }
  zs_.next_out = out;
  zs_.avail_out = room;
  crc_ = 0;
  length_ = 0;
  if (inflateValidate(&zs_, 0) != Z_OK) return Error::New("gzip: cannot set up zlib");
  return {};
}

Result<bool> GzipReader::fill() {
  if (zs_.avail_in > 0) return true;
  // Keep the tail of what was read, where a trailer may begin.
  const size_t used = static_cast<size_t>(zs_.next_in != nullptr ? zs_.next_in - in_.data() : 0);
  const size_t keep = std::min(used, kTrailer);
  std::memmove(before_, before_ + keep, kTrailer - keep);
  std::memcpy(before_ + kTrailer - keep, in_.data() + used - keep, keep);
  auto got = readAt(file_, in_.data(), in_.size(), in_next_);
  if (!got.ok()) return got.error();
  in_base_ = in_next_;
  in_next_ += static_cast<int64_t>(*got);
  zs_.next_in = in_.data();
  zs_.avail_in = static_cast<uInt>(*got);
  return *got > 0;
}

Error GzipReader::checkTrailer() const {
  unsigned char t[kTrailer];
  const size_t used = static_cast<size_t>(zs_.next_in - in_.data());
  const size_t here = std::min(used, kTrailer);
  std::memcpy(t, before_ + here, kTrailer - here);
  std::memcpy(t + kTrailer - here, in_.data() + used - here, here);
  return checkTrailerValues(le32(t), le32(t + 4));
}

Error GzipReader::checkRawTrailer() {
  unsigned char t[kTrailer];
  for (unsigned char& c : t) {
    auto more = fill();
    if (!more.ok()) return more.error();
    if (!*more) return Error::New("gzip: unexpected end of compressed data");
    c = *zs_.next_in++;
    --zs_.avail_in;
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
  if (length != static_cast<uint32_t>(length_before_ + length_)) {
    return Error::New("gzip: incorrect length check");
  }
  return {};
}

Error GzipReader::zlibError(int ret) const {
  if (zs_.msg != nullptr) return Error::New(std::string("gzip: ") + zs_.msg);
  return Error::New("gzip: zlib error " + std::to_string(ret));
}

void GzipReader::recordPoint() {
  RestartPoint p;
  p.in = inOffset();
  p.bits = zs_.data_type & 7;
  if (p.bits != 0) {
    auto got = readAt(file_, &p.byte, 1, p.in - 1);
    if (!got.ok() || *got != 1) return;
  }
  p.out = out_;
  p.member_out = member_out_;
  p.crc = crc_;
  uInt len = 0;
  if (inflateGetDictionary(&zs_, nullptr, &len) != Z_OK) return;
  p.window.resize(len);
  if (inflateGetDictionary(&zs_, p.window.data(), &len) != Z_OK) return;
  finder_->Record(std::move(p));
}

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
  if (n > UINT32_MAX) n = UINT32_MAX;
  if (first_half_) {
    if (out_ >= end_) return size_t{0};
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - out_));
    // Stop at the point, to compare what came before it.
    const int64_t at = split_.point->out;
    if (out_ < at) n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), at - out_));
  } else if (split_.point != nullptr) {
    // The second half drops what the first gives.
    while (out_ < split_.at && !done_) {
      auto got = produce(
          buf, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), split_.at - out_)));
      if (!got.ok()) return got;
    }
  }
  return produce(buf, n);
}

Result<size_t> GzipReader::produce(char* buf, size_t n) {
  if (done_) return size_t{0};
  zs_.next_out = reinterpret_cast<Bytef*>(buf);
  zs_.avail_out = static_cast<uInt>(n);
  while (zs_.avail_out == n) {
    auto more = fill();
    if (!more.ok()) return more.error();
    if (!*more) return Error::New("gzip: unexpected end of compressed data");
    const bool seek = finder_ != nullptr && finder_->Due(member_, out_, inOffset());
    Bytef* from = zs_.next_out;
    int ret = inflate(&zs_, seek ? Z_BLOCK : Z_NO_FLUSH);
    const size_t made = static_cast<size_t>(zs_.next_out - from);
    crc_ = libdeflate_crc32(crc_, from, made);
    length_ += static_cast<uint32_t>(made);
    out_ += static_cast<int64_t>(made);
    if (split_.point != nullptr) {
      sumOverlap(zs_.next_out, made);
      if (first_half_ && out_ == split_.point->out && made > 0 &&
          (crc_ != split_.point->crc || member_out_ != split_.point->member_out)) {
        return Error::New("gzip: incorrect data check");
      }
    }
    // A point inside a member's data, at the end of a block that is not its
    // last: inflating on from there needs only the window.
    if (seek && (ret == Z_OK || ret == Z_BUF_ERROR) && (zs_.data_type & kAtBlockEnd) != 0 &&
        (zs_.data_type & kInLastBlock) == 0 && out_ > member_out_) {
      recordPoint();
    }
    if (ret == Z_STREAM_END) {
      Error err = raw_ ? checkRawTrailer() : checkTrailer();
      if (!err.ok()) return err;
      // A member ended; another may follow. The end of the file here is the
      // regular end of the stream.
      auto next = fill();
      if (!next.ok()) return next.error();
      if (!*next) {
        done_ = true;
        break;
      }
      if (inflateReset2(&zs_, kGzipOnly) != Z_OK) return zlibError(Z_STREAM_ERROR);
      raw_ = false;
      crc_before_ = length_before_ = 0;
      ++member_;
      member_out_ = out_;
      err = readHeader("gzip: unexpected end of compressed data");
      if (!err.ok()) return err;
      continue;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) return zlibError(ret);
  }
  return n - zs_.avail_out;
}

}  // namespace vt::package
