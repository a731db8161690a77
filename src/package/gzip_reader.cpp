#include "package/gzip_reader.h"

#include <string>

namespace vt::package {

namespace {

constexpr size_t kInputBuffer = 64 * 1024;
// Window bits for gzip framing only (no zlib or raw streams).
constexpr int kGzipOnly = 16 + MAX_WBITS;

}  // namespace

GzipReader::GzipReader(fs::File& file) : file_(file), in_(kInputBuffer) {}

GzipReader::~GzipReader() {
  if (zs_ready_) inflateEnd(&zs_);
}

Result<std::unique_ptr<GzipReader>> GzipReader::Open(fs::File& file) {
  std::unique_ptr<GzipReader> r(new GzipReader(file));
  if (inflateInit2(&r->zs_, kGzipOnly) != Z_OK) return Error::New("gzip: cannot set up zlib");
  r->zs_ready_ = true;

  // Parse the first member's header now, producing no output, so a file that
  // is not gzip fails here rather than at the first read.
  gz_header head{};
  if (inflateGetHeader(&r->zs_, &head) != Z_OK) return Error::New("gzip: cannot set up zlib");
  unsigned char sink = 0;
  while (head.done == 0) {
    auto more = r->fill();
    if (!more.ok()) return more.error();
    if (!*more) return Error::New("gzip: unexpected end of file in header");
    r->zs_.next_out = &sink;
    r->zs_.avail_out = 0;
    int ret = inflate(&r->zs_, Z_BLOCK);
    if (ret != Z_OK && ret != Z_BUF_ERROR) return r->zlibError(ret);
  }
  return r;
}

Result<bool> GzipReader::fill() {
  if (zs_.avail_in > 0) return true;
  auto got = file_.Read(in_.data(), in_.size());
  if (!got.ok()) return got.error();
  zs_.next_in = in_.data();
  zs_.avail_in = static_cast<uInt>(*got);
  return *got > 0;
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
    int ret = inflate(&zs_, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) {
      // A member ended; another may follow. The end of the file here is the
      // regular end of the stream.
      auto next = fill();
      if (!next.ok()) return next.error();
      if (!*next) {
        done_ = true;
        break;
      }
      if (inflateReset(&zs_) != Z_OK) return zlibError(Z_STREAM_ERROR);
      continue;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) return zlibError(ret);
  }
  return n - zs_.avail_out;
}

}  // namespace vt::package
