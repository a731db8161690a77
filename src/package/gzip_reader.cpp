#include "package/gzip_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vt::package {

namespace {

constexpr size_t kInputBuffer = 64 * 1024;
// Window bits for gzip framing only (no zlib or raw streams).
constexpr int kGzipOnly = 16 + MAX_WBITS;
constexpr size_t kTrailer = 8;

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

GzipReader::GzipReader(fs::File& file) : file_(file), in_(kInputBuffer) {}

GzipReader::~GzipReader() {
  if (zs_ready_) inflateEnd(&zs_);
}

Result<std::unique_ptr<GzipReader>> GzipReader::Open(fs::File& file) {
  std::unique_ptr<GzipReader> r(new GzipReader(file));
  if (inflateInit2(&r->zs_, kGzipOnly) != Z_OK) return Error::New("gzip: cannot set up zlib");
  r->zs_ready_ = true;
  // Parse the first member's header now, so a file that is not gzip fails
  // here rather than at the first read.
  Error err = r->readHeader("gzip: unexpected end of file in header");
  if (!err.ok()) return err;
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
  auto got = file_.Read(in_.data(), in_.size());
  if (!got.ok()) return got.error();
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
  if (le32(t) != crc_) return Error::New("gzip: incorrect data check");
  if (le32(t + 4) != length_) return Error::New("gzip: incorrect length check");
  return {};
}

Error GzipReader::zlibError(int ret) const {
  if (zs_.msg != nullptr) return Error::New(std::string("gzip: ") + zs_.msg);
  return Error::New("gzip: zlib error " + std::to_string(ret));
}

Result<size_t> GzipReader::Read(char* buf, size_t n) {
  if (done_ || n == 0) return size_t{0};
  if (n > UINT32_MAX) n = UINT32_MAX;
  zs_.next_out = reinterpret_cast<Bytef*>(buf);
  zs_.avail_out = static_cast<uInt>(n);
  while (zs_.avail_out == n) {
    auto more = fill();
    if (!more.ok()) return more.error();
    if (!*more) return Error::New("gzip: unexpected end of compressed data");
    Bytef* from = zs_.next_out;
    int ret = inflate(&zs_, Z_NO_FLUSH);
    const size_t made = static_cast<size_t>(zs_.next_out - from);
    crc_ = libdeflate_crc32(crc_, from, made);
    length_ += static_cast<uint32_t>(made);
    if (ret == Z_STREAM_END) {
      Error err = checkTrailer();
      if (!err.ok()) return err;
      // A member ended; another may follow. The end of the file here is the
      // regular end of the stream.
      auto next = fill();
      if (!next.ok()) return next.error();
      if (!*next) {
        done_ = true;
        break;
      }
      if (inflateReset(&zs_) != Z_OK) return zlibError(Z_STREAM_ERROR);
      err = readHeader("gzip: unexpected end of compressed data");
      if (!err.ok()) return err;
      continue;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) return zlibError(ret);
  }
  return n - zs_.avail_out;
}

}  // namespace vt::package
