/*
 * Turns the current entry of an open archive into a Reader of its decompressed bytes.
 * wholeEntryReader decompresses into the caller's buffers and checks everything before handing out
 * a byte; when it returns null the entry is still open for one of the streaming readers. Those
 * pair an EntryReader, which counts, sums and judges at the end, with a Source that pulls from
 * minizip or from the file itself. File reads made here go through zipPread, whose cached blocks
 * and first errno live in the shared ZipIo. Each reader closes the minizip entry, at the latest
 * when destroyed.
 */
#include "package/zip_entry_reader.h"

#include <errno.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/text.h"

namespace vt::package {

namespace {

// Reads [off, off + n), short only at the end of the file or on a failure.
size_t preadFull(ZipIo& io, uint64_t off, char* buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    // pread leaves the descriptor's own offset alone, so archives sharing one descriptor do not
    // disturb each other.
    ssize_t got = ::pread(io.fd, buf + have, n - have, static_cast<off_t>(off + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (io.err == 0) io.err = errno;
      break;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  return have;
}

}  // namespace

size_t zipPread(ZipIo& io, uint64_t off, void* buf, size_t n) {
  if (off >= io.size) return 0;
  // Subtracting is sound because off is below io.size here, and it avoids the overflow off + n
  // could have.
  n = static_cast<size_t>(std::min<uint64_t>(n, io.size - off));
  char* out = static_cast<char*>(buf);
  size_t have = 0;
  while (have < n) {
    const uint64_t at = off + have;
    const size_t want = n - have;
    ZipIo::Block* hit = nullptr;
    for (ZipIo::Block& b : io.blocks) {
      // Blocks start wherever a miss happened, not at multiples of kBlock, so a read may straddle
      // one. With a block covering 0 to 65536, 300 bytes at 65500 take 36 from it, and the other
      // 264 refill the other block from 65536.
      if (b.len > 0 && at >= b.off && at < b.off + b.len) hit = &b;
    }
    if (hit != nullptr) {
      const size_t take = std::min<size_t>(want, static_cast<size_t>(hit->off + hit->len - at));
      std::memcpy(out + have, hit->bytes.get() + (at - hit->off), take);
      hit->last_use = ++io.uses;
      have += take;
      continue;
    }
    if (want >= ZipIo::kBlock) {
      const size_t got = preadFull(io, at, out + have, want);
      have += got;
      if (got < want) break;
      continue;
    }
    // The block used longest ago is read anew from here on.
    ZipIo::Block& b = io.blocks[0].last_use <= io.blocks[1].last_use ? io.blocks[0] : io.blocks[1];
    if (!b.bytes) b.bytes.reset(new char[ZipIo::kBlock]);
    // While the bytes are being replaced they no longer match b.off; a length of 0 keeps the block
    // from being a hit.
    b.len = 0;
    const size_t len = static_cast<size_t>(std::min<uint64_t>(ZipIo::kBlock, io.size - at));
    const size_t got = preadFull(io, at, b.bytes.get(), len);
    b.off = at;
    b.len = got;
    b.last_use = ++io.uses;
    // Without this a file shorter than io.size, or a failing read, would loop forever. After a
    // partial read the next round serves what arrived.
    if (got == 0) break;
  }
  return have;
}

namespace {

// Where the decompressed bytes come from.
class Source {
 public:
  virtual ~Source() = default;
  // Up to n bytes; 0 at the end of the entry's data.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// Caps the source at the declared size, sums the CRC-32, judges the end, and
// closes the minizip entry on every path.
class EntryReader : public Reader {
 public:
  EntryReader(unzFile zip, const ZipEntryRecord& rec, std::unique_ptr<Source> src)
      : zip_(zip), rec_(rec), src_(std::move(src)) {}
  ~EntryReader() override {
    // Reached when the caller stops early or the source failed; after finish() the entry is
    // already closed.
    if (open_) unzCloseCurrentFile(zip_);
  }

  Result<size_t> Read(char* buf, size_t n) override {
    // Once finish() has run, later calls give 0 and do not repeat its verdict, so its error must
    // be acted on when it is returned.
    if (!open_ || n == 0) return size_t{0};
    if (read_ == rec_.uncompressed_size) return finish();
    // Never asks past the declared size: for 100000 bytes read 65536 at a time, the requests are
    // 65536 and 34464, and the third call goes to finish().
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, rec_.uncompressed_size - read_));
    auto got = src_->Read(buf, want);
    if (!got.ok()) return got.error();
    if (*got == 0) return finish();
    read_ += *got;
    crc_ = libdeflate_crc32(crc_, buf, *got);
    return *got;
  }

 private:
  // Only at the end can length and checksum be judged.
  Result<size_t> finish() {
    open_ = false;
    int closed = unzCloseCurrentFile(zip_);
    // Length comes first, so that short data is reported by its sizes and not as a checksum
    // mismatch.
    if (read_ != rec_.uncompressed_size) {
      return Error::New(Sprintf("zip: data is %llu bytes, the record says %llu",
                                static_cast<unsigned long long>(read_),
                                static_cast<unsigned long long>(rec_.uncompressed_size)));
    }
    if (crc_ != rec_.crc || closed == UNZ_CRCERROR) return Error::New("zip: CRC-32 mismatch");
    if (closed != UNZ_OK) {
      return Error::New(Sprintf("zip: close failed (minizip error %d)", closed));
    }
    return size_t{0};
  }

  unzFile zip_;
  ZipEntryRecord rec_;
  std::unique_ptr<Source> src_;
  uint64_t read_ = 0;
  uint32_t crc_ = 0;
  bool open_ = true;
};

// With no errno recorded, the read was short without a failing call, which means the file ended.
// Nothing here clears io.err, so an earlier failure is what gets reported.
Error ZipIoError(const ZipIo& io) {
  return Error::New(io.err != 0 ? "zip: " + ErrnoText(io.err) : "zip: unexpected end of file");
}

class MinizipSource : public Source {
 public:
  MinizipSource(unzFile zip, ZipIo& io) : zip_(zip), io_(io) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // The 1 GiB limit keeps the count within both the unsigned argument and the int that comes
    // back.
    int got = unzReadCurrentFile(zip_, buf, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
    if (got >= 0) return static_cast<size_t>(got);
    if (got == UNZ_ERRNO) return ZipIoError(io_);
    if (got == Z_DATA_ERROR) return Error::New("zip: corrupt compressed data");
    return Error::New(Sprintf("zip: read failed (minizip error %d)", got));
  }

 private:
  unzFile zip_;
  ZipIo& io_;
};

// Stored or raw-deflated bytes read straight from the file.
class DirectSource : public Source {
 public:
  DirectSource(const ZipEntryRecord& rec, ZipIo& io, uint64_t offset)
      : io_(io), pos_(offset), left_(rec.compressed_size), deflated_(rec.deflated) {}
  ~DirectSource() override {
    if (zs_ready_) inflateEnd(&zs_);
  }

  Result<size_t> Read(char* buf, size_t n) override {
    if (!deflated_) return readCompressed(buf, n);
    if (!zs_ready_) {
      // Negative window bits select raw deflate, without the zlib header and trailer, which is how
      // ZIP stores it. The flag is set only on success, so the destructor never ends a stream that
      // was not set up.
      if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return Error::New("zip: cannot set up zlib");
      zs_ready_ = true;
      in_.resize(64 * 1024);
    }
    if (ended_) return size_t{0};
    zs_.next_out = reinterpret_cast<Bytef*>(buf);
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    const uInt asked = zs_.avail_out;
    // inflate may take input, such as a block header, without giving output. Returning 0 then
    // would look like the end of the data to EntryReader, so this goes on until a byte comes out
    // or the stream ends.
    while (zs_.avail_out == asked) {
      // Input left from the previous call is used up first; next_in points into in_, which
      // therefore must not be resized after setup.
      if (zs_.avail_in == 0) {
        auto got = readCompressed(reinterpret_cast<char*>(in_.data()), in_.size());
        if (!got.ok()) return got.error();
        if (*got == 0) return Error::New("zip: unexpected end of compressed data");
        zs_.next_in = in_.data();
        zs_.avail_in = static_cast<uInt>(*got);
      }
      int ret = inflate(&zs_, Z_NO_FLUSH);
      // Bytes produced along with the end are still returned; the next call sees ended_ and gives
      // 0.
      if (ret == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (ret != Z_OK) return Error::New("zip: corrupt compressed data");
    }
    return static_cast<size_t>(asked - zs_.avail_out);
  }

 private:
  Result<size_t> readCompressed(char* buf, size_t n) {
    // left_ keeps the read inside this entry's compressed bytes, away from whatever follows them
    // in the file.
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
    if (want == 0) return size_t{0};
    size_t got = zipPread(io_, pos_, buf, want);
    if (got < want) return ZipIoError(io_);
    pos_ += got;
    left_ -= got;
    return got;
  }

  ZipIo& io_;
  uint64_t pos_;
  uint64_t left_;
  bool deflated_;
  z_stream zs_{};
  bool zs_ready_ = false;
  bool ended_ = false;
  std::vector<Bytef> in_;
};

// An entry's data already decompressed and checked.
class MemoryEntryReader : public Reader {
 public:
  MemoryEntryReader(unzFile zip, const char* data, size_t size)
      : zip_(zip), data_(data), left_(size) {}
  ~MemoryEntryReader() override { unzCloseCurrentFile(zip_); }

  Result<size_t> Read(char* buf, size_t n) override {
    const size_t take = std::min(n, left_);
    std::memcpy(buf, data_, take);
    data_ += take;
    left_ -= take;
    return take;
  }

 private:
  unzFile zip_;
  // Points into WholeEntryBuffers, which the next whole entry overwrites, so finish with this
  // reader before reusing them.
  const char* data_;
  size_t left_;
};

}  // namespace

WholeEntryBuffers::~WholeEntryBuffers() {
  if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
}

char* WholeEntryBuffers::in() {
  if (!in_) in_.reset(new char[cap_]);
  return in_.get();
}

char* WholeEntryBuffers::out() {
  if (!out_) out_.reset(new char[cap_]);
  return out_.get();
}

libdeflate_decompressor* WholeEntryBuffers::decompressor() {
  // Stays null if the allocation fails; wholeEntryReader checks for that and gives up on the whole
  // read.
  if (decompressor_ == nullptr) decompressor_ = libdeflate_alloc_decompressor();
  return decompressor_;
}

std::unique_ptr<Reader> wholeEntryReader(unzFile zip, const ZipEntryRecord& rec, ZipIo& io,
                                         uint64_t data_offset, WholeEntryBuffers& bufs) {
  if (rec.uncompressed_size > bufs.cap() || rec.compressed_size > bufs.cap()) return nullptr;
  const size_t size = static_cast<size_t>(rec.uncompressed_size);
  const size_t packed = static_cast<size_t>(rec.compressed_size);
  if (!rec.deflated && packed != size) return nullptr;
  // Stored bytes need no second buffer and go straight to where the reader will look for them.
  char* in = rec.deflated ? bufs.in() : bufs.out();
  if (zipPread(io, data_offset, in, packed) != packed) return nullptr;
  if (rec.deflated) {
    libdeflate_decompressor* d = bufs.decompressor();
    // Given a place for the count, libdeflate calls output shorter than the room a success, so the
    // size is compared too: 18 bytes recorded as 100 decompress without error but are turned down
    // here.
    size_t got = 0;
    if (d == nullptr ||
        libdeflate_deflate_decompress(d, in, packed, bufs.out(), size, &got) !=
            LIBDEFLATE_SUCCESS ||
        got != size) {
      return nullptr;
    }
  }
  if (libdeflate_crc32(0, bufs.out(), size) != rec.crc) return nullptr;
  return std::make_unique<MemoryEntryReader>(zip, bufs.out(), size);
}

std::unique_ptr<Reader> minizipEntryReader(unzFile zip, const ZipEntryRecord& rec, ZipIo& io) {
  return std::make_unique<EntryReader>(zip, rec, std::make_unique<MinizipSource>(zip, io));
}

std::unique_ptr<Reader> directEntryReader(unzFile zip, const ZipEntryRecord& rec, ZipIo& io,
                                          uint64_t data_offset) {
  // Here zip serves only to close the entry; the data never pass through minizip, so the CRC
  // summed by EntryReader is what checks them.
  return std::make_unique<EntryReader>(zip, rec,
                                       std::make_unique<DirectSource>(rec, io, data_offset));
}

}  // namespace vt::package
