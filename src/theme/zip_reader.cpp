/*
 * Reads a zip archive through minizip, using callbacks that work on a borrowed descriptor and keep
 * their position in ZipArchive::Io. Open installs the callbacks, Next moves to an entry and copies
 * its central directory record into members, and OpenData makes a reader for that entry from them.
 * The minizip handle has one current entry, so finish with a reader before moving on, and destroy
 * it before the archive. Length and checksum are judged only at the end of the data, so bytes
 * handed out earlier are still unverified.
 */
#include "theme/zip_reader.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "util/text.h"

namespace vt::theme {

namespace {

// ---- minizip file callbacks over a descriptor of known size ----

ZipArchive::Io* io(voidpf stream) { return static_cast<ZipArchive::Io*>(stream); }

// What this returns is the stream that minizip passes to the other callbacks, so each of them gets
// the archive's Io; the file name is ignored.
voidpf ioOpen(voidpf opaque, const void*, int) { return opaque; }

uLong ioRead(voidpf, voidpf stream, void* buf, uLong size) {
  ZipArchive::Io* s = io(stream);
  uLong have = 0;
  while (have < size && s->pos < s->size) {
    // Never reads past the size given to Open: with size 100 and pos 90, a request for 64 bytes
    // asks for 10.
    size_t want = static_cast<size_t>(std::min<uint64_t>(size - have, s->size - s->pos));
    // pread leaves the descriptor's own offset alone; the position lives in s->pos.
    ssize_t got = ::pread(s->fd, static_cast<char*>(buf) + have, want, static_cast<off_t>(s->pos));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The first errno is kept, so a later failure cannot hide the original cause.
      if (s->err == 0) s->err = errno;
      break;
    }
    // The file ended before its stated size; the short count tells minizip.
    if (got == 0) break;
    have += static_cast<uLong>(got);
    s->pos += static_cast<uint64_t>(got);
  }
  return have;
}

uLong ioWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ioTell(voidpf, voidpf stream) { return io(stream)->pos; }

long ioSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  ZipArchive::Io* s = io(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = s->size;
      break;
    default:
      return -1;
  }
  // pos never exceeds size, so the subtraction cannot wrap, while base + offset could. With size
  // 100 and base 90, offset 10 lands on the end and 11 is refused.
  if (offset > s->size - base) return -1;
  s->pos = base + offset;
  return 0;
}

int ioClose(voidpf, voidpf) { return 0; }  // the descriptor belongs to a File

int ioError(voidpf, voidpf stream) { return io(stream)->err; }

// The decompressed data of one entry; closes the entry when it goes.
class EntryReader : public Reader {
 public:
  // Only a reference to the Io is kept, to see read errors that occur later, so the archive must
  // outlive the reader.
  EntryReader(unzFile zip, const ZipEntry& entry, const ZipArchive::Io& io)
      : zip_(zip), declared_(entry.uncompressed_size), io_(io) {}
  ~EntryReader() override {
    // Reached when the caller stops early or a read failed; after a complete read, Read has
    // already closed the entry.
    if (open_) unzCloseCurrentFile(zip_);
  }

  Result<size_t> Read(char* buf, size_t n) override {
    if (!open_ || n == 0) return size_t{0};
    // minizip returns the count as an int, so the request is capped at 1 GiB to keep it
    // representable.
    unsigned want = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    int got = unzReadCurrentFile(zip_, buf, want);
    if (got > 0) {
      read_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    if (got < 0) {
      if (got == UNZ_ERRNO && io_.err != 0) return Error::New("zip: " + ErrnoText(io_.err));
      if (got == Z_DATA_ERROR) return Error::New("zip: corrupt compressed data");
      return Error::New(Sprintf("zip: read failed (minizip error %d)", got));
    }
    // The end: only now can length and checksum be judged.
    open_ = false;
    // minizip compares the CRC-32 when the entry is closed after all its data was read, so the
    // result of the close is the checksum verdict. A wrong length is reported ahead of it.
    int closed = unzCloseCurrentFile(zip_);
    if (read_ != declared_) {
      return Error::New(Sprintf("zip: data is %llu bytes, the record says %llu",
                                static_cast<unsigned long long>(read_),
                                static_cast<unsigned long long>(declared_)));
    }
    if (closed == UNZ_CRCERROR) return Error::New("zip: CRC-32 mismatch");
    if (closed != UNZ_OK)
      return Error::New(Sprintf("zip: close failed (minizip error %d)", closed));
    return size_t{0};
  }

 private:
  unzFile zip_;
  uint64_t declared_;
  const ZipArchive::Io& io_;
  uint64_t read_ = 0;
  bool open_ = true;
};

}  // namespace

// Borrows the descriptor without taking it over: file must stay open for as long as the archive is
// used. A negative size counts as zero.
Result<std::unique_ptr<ZipArchive>> ZipArchive::Open(fs::File& file, int64_t size) {
  std::unique_ptr<ZipArchive> a(new ZipArchive());
  a->io_.fd = file.fd();
  a->io_.size = static_cast<uint64_t>(std::max<int64_t>(size, 0));
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = ioOpen;
  funcs.zread_file = ioRead;
  funcs.zwrite_file = ioWrite;
  funcs.ztell64_file = ioTell;
  funcs.zseek64_file = ioSeek;
  funcs.zclose_file = ioClose;
  funcs.zerror_file = ioError;
  // The archive is on the heap, so this address stays valid when the unique_ptr is moved to the
  // caller.
  funcs.opaque = &a->io_;
  a->zip_ = unzOpen2_64(file.path().c_str(), &funcs);
  if (a->zip_ == nullptr) {
    if (a->io_.err != 0) return Error::New("zip: " + ErrnoText(a->io_.err));
    return Error::New("zip: no valid central directory");
  }
  // A name is at most 65535 bytes; one buffer holds any of them whole.
  a->name_buf_.resize(size_t{1} << 16);
  return a;
}

ZipArchive::~ZipArchive() {
  if (zip_ != nullptr) unzClose(zip_);
}

Error ZipArchive::readError(const char* what, int code) const {
  if (code == UNZ_ERRNO && io_.err != 0) return Error::New("zip: " + ErrnoText(io_.err));
  return Error::New(Sprintf("zip: %s (minizip error %d)", what, code));
}

Result<bool> ZipArchive::Next() {
  int rc = started_ ? unzGoToNextFile(zip_) : unzGoToFirstFile(zip_);
  started_ = true;
  if (rc == UNZ_END_OF_LIST_OF_FILE) return false;
  if (rc != UNZ_OK) return readError("bad central directory record", rc);
  unz_file_info64 info{};
  rc = unzGetCurrentFileInfo64(zip_, &info, name_buf_.data(), name_buf_.size(), nullptr, 0, nullptr,
                               0);
  if (rc != UNZ_OK) return readError("bad central directory record", rc);
  // The length comes from the record and not from a terminator, so a NUL inside a name stays part
  // of it.
  entry_.name.assign(name_buf_.data(), std::min<size_t>(info.size_filename, name_buf_.size()));
  entry_.version_made_by = static_cast<uint16_t>(info.version);
  entry_.external_attrs = static_cast<uint32_t>(info.external_fa);
  entry_.uncompressed_size = info.uncompressed_size;
  compression_method_ = info.compression_method;
  flags_ = info.flag;
  return true;
}

Result<std::unique_ptr<Reader>> ZipArchive::OpenData() {
  // Bit 0 of the flags marks an encrypted entry.
  if ((flags_ & 1) != 0) return Error::New("zip: encrypted entries are not supported");
  if (compression_method_ != 0 && compression_method_ != Z_DEFLATED) {
    return Error::New(Sprintf("zip: unsupported compression method %lu", compression_method_));
  }
  int rc = unzOpenCurrentFile(zip_);
  if (rc != UNZ_OK) return readError("bad local header", rc);
  return std::unique_ptr<Reader>(new EntryReader(zip_, entry_, io_));
}

}  // namespace vt::theme
