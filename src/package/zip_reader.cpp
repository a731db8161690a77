/*
 * Gives minizip a set of callbacks that read an already open descriptor, then walks the central
 * directory through them. Open ties the callbacks to the archive's own ZipIo, which holds the
 * size, the read position and the error that they share. Next or Seek puts minizip on a record,
 * and readCurrent copies that record into the members. OpenData works from those members alone, so
 * it belongs after a Next or Seek that succeeded.
 */
#include "package/zip_reader.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "util/text.h"

namespace vt::package {

namespace {

// ---- minizip file callbacks over a descriptor of known size ----

ZipIo* io(voidpf stream) { return static_cast<ZipIo*>(stream); }

// Nothing is opened: opaque is the archive's ZipIo, and returning it makes it the stream that the
// other callbacks receive.
voidpf ioOpen(voidpf opaque, const void*, int) { return opaque; }

uLong ioRead(voidpf, voidpf stream, void* buf, uLong size) {
  ZipIo* s = io(stream);
  size_t got = zipPread(*s, s->pos, buf, size);
  // Moves on by what was read, not by what was asked for, so that after a short read ioTell still
  // matches the bytes handed out.
  s->pos += got;
  return static_cast<uLong>(got);
}

uLong ioWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ioTell(voidpf, voidpf stream) { return io(stream)->pos; }

long ioSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  ZipIo* s = io(stream);
  // Relative moves may go backwards: minizip passes them as offsets that
  // wrapped around, as fseeko would take them.
  int64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      // An offset equal to the size is accepted, as the position just past the last byte. A
      // refused seek leaves pos as it was.
      if (offset > s->size) return -1;
      s->pos = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = static_cast<int64_t>(s->pos);
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = static_cast<int64_t>(s->size);
      break;
    default:
      return -1;
  }
  const int64_t delta = static_cast<int64_t>(offset);
  // Checks delta against the room on either side of base, so the sum below can neither overflow
  // nor leave the file. With size 100 and origin END, an offset that wrapped around to -22 gives
  // 78, while -101 is refused.
  if (delta < -base || delta > static_cast<int64_t>(s->size) - base) return -1;
  s->pos = static_cast<uint64_t>(base + delta);
  return 0;
}

int ioClose(voidpf, voidpf) { return 0; }  // the descriptor belongs to a File

int IoErrno(voidpf, voidpf stream) { return io(stream)->err; }

constexpr uint64_t kMaxU32 = 0xFFFFFFFF;
constexpr unsigned kZip64ExtraId = 0x0001;

// Reads little-endian from the last byte down, whatever the host's order or p's alignment: 50 4b
// 05 06 gives 0x06054b50. At most 8 bytes fit the result.
uint64_t le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Replaces the sizes that the record holds as 0xFFFFFFFF with those of its
// zip64 extra field, which lists them in this order: uncompressed, then
// compressed. True when it found that field.
bool applyZip64Sizes(const unsigned char* extra, size_t len, unz_file_info64& info) {
  if (info.uncompressed_size != kMaxU32 && info.compressed_size != kMaxU32) return false;
  size_t at = 0;
  while (at + 4 <= len) {
    const unsigned id = static_cast<unsigned>(le(extra + at, 2));
    const size_t size = static_cast<size_t>(le(extra + at + 2, 2));
    const size_t data = at + 4;
    // A field that claims more bytes than are left ends the search with info unchanged, so nothing
    // is read past len.
    if (data + size > len) return false;
    if (id == kZip64ExtraId) {
      size_t field = data;
      // Only a size held as 0xFFFFFFFF has a place in the field. If the uncompressed size is 100
      // and just the compressed one is 0xFFFFFFFF, the compressed size is in the first 8 bytes. A
      // field too short for a value leaves that size as it is.
      if (info.uncompressed_size == kMaxU32 && field + 8 <= data + size) {
        info.uncompressed_size = le(extra + field, 8);
        field += 8;
      }
      if (info.compressed_size == kMaxU32 && field + 8 <= data + size) {
        info.compressed_size = le(extra + field, 8);
      }
      return true;
    }
    at = data + size;
  }
  return false;
}

// An archive without entries is its end-of-central-directory record alone
// (22 bytes and its comment), which minizip cannot open: it takes a record
// found at offset 0 for none found.
bool isEmptyArchive(ZipIo& io) {
  constexpr size_t kEndRecord = 22;
  unsigned char r[kEndRecord];
  if (io.size < kEndRecord || zipPread(io, 0, r, kEndRecord) != kEndRecord) return false;
  // Disk numbers, entry counts, the directory's size and offset: all zero.
  const bool nothing = std::all_of(r + 4, r + 20, [](unsigned char b) { return b == 0; });
  // The comment length must account for every byte after the record: a file of 30 bytes needs a
  // comment of 8.
  return le(r, 4) == 0x06054b50 && nothing && le(r + 20, 2) == io.size - kEndRecord;
}

}  // namespace

Result<std::unique_ptr<ZipArchive>> ZipArchive::Open(fs::File& file, int64_t size) {
  std::unique_ptr<ZipArchive> a(new ZipArchive());
  a->io_.fd = file.fd();
  // A negative size counts as 0; cast directly, it would wrap to a huge one and defeat the bounds
  // checks in ioSeek.
  a->io_.size = static_cast<uint64_t>(std::max<int64_t>(size, 0));
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = ioOpen;
  funcs.zread_file = ioRead;
  funcs.zwrite_file = ioWrite;
  funcs.ztell64_file = ioTell;
  funcs.zseek64_file = ioSeek;
  funcs.zclose_file = ioClose;
  funcs.zerror_file = IoErrno;
  // minizip uses this address until unzClose. The archive is on the heap and cannot be copied, so
  // the address holds while its unique_ptr is moved.
  funcs.opaque = &a->io_;
  a->zip_ = unzOpen2_64(file.path().c_str(), &funcs);
  if (a->zip_ == nullptr) {
    // Tested first, so that a failed read is reported as such and not as a malformed archive.
    if (a->io_.err != 0) return Error::New("zip: " + ErrnoText(a->io_.err));
    if (isEmptyArchive(a->io_)) return a;  // Next finds no entry
    return Error::New("zip: no valid central directory");
  }
  a->name_buf_.reset(new char[kFieldMax]);
  a->extra_buf_.reset(new char[kFieldMax]);
  return a;
}

ZipArchive::~ZipArchive() {
  // Runs before the members are destroyed, so io_ still exists if minizip calls back while
  // closing.
  if (zip_ != nullptr) unzClose(zip_);
}

Error ZipArchive::readError(const char* what, int code) const {
  // The errno kept in io_ says more than minizip's general UNZ_ERRNO; other failures carry
  // minizip's own code.
  if (code == UNZ_ERRNO && io_.err != 0) return Error::New("zip: " + ErrnoText(io_.err));
  return Error::New(Sprintf("zip: %s (minizip error %d)", what, code));
}

Result<bool> ZipArchive::Next() {
  if (zip_ == nullptr) return false;  // an archive without entries
  int rc = started_ ? unzGoToNextFile(zip_) : unzGoToFirstFile(zip_);
  started_ = true;
  if (rc == UNZ_END_OF_LIST_OF_FILE) return false;
  if (rc != UNZ_OK) return readError("bad central directory record", rc);
  Error err = readCurrent();
  if (!err.ok()) return err;
  return true;
}

unz64_file_pos ZipArchive::Position() {
  unz64_file_pos pos{};
  if (zip_ != nullptr) unzGetFilePos64(zip_, &pos);
  return pos;
}

Error ZipArchive::Seek(const unz64_file_pos& pos) {
  if (zip_ == nullptr) return readError("bad central directory record", UNZ_PARAMERROR);
  unz64_file_pos at = pos;
  int rc = unzGoToFilePos64(zip_, &at);
  // Makes a following Next go on from this record instead of starting at the first.
  started_ = true;
  if (rc != UNZ_OK) return readError("bad central directory record", rc);
  return readCurrent();
}

// When minizip refuses the record, this returns before touching entry_ or record_, which then
// still describe the previous one.
Error ZipArchive::readCurrent() {
  unz_file_info64 info{};
  int rc = unzGetCurrentFileInfo64(zip_, &info, name_buf_.get(), kFieldMax, extra_buf_.get(),
                                   kFieldMax, nullptr, 0);
  if (rc != UNZ_OK) return readError("bad central directory record", rc);
  // Must come before the copies below, which take their sizes from info.
  sizes_from_zip64_ = applyZip64Sizes(reinterpret_cast<const unsigned char*>(extra_buf_.get()),
                                      std::min<size_t>(info.size_file_extra, kFieldMax), info);
  // The length comes from the record, not from a terminator, so a zero byte inside a name does not
  // cut it short.
  entry_.name.assign(name_buf_.get(), std::min<size_t>(info.size_filename, kFieldMax));
  entry_.version_made_by = static_cast<uint16_t>(info.version);
  entry_.external_attrs = static_cast<uint32_t>(info.external_fa);
  entry_.uncompressed_size = info.uncompressed_size;
  record_ = {info.uncompressed_size, info.compressed_size, static_cast<uint32_t>(info.crc),
             info.compression_method == Z_DEFLATED};
  compression_method_ = info.compression_method;
  flags_ = info.flag;
  return {};
}

Result<std::unique_ptr<Reader>> ZipArchive::OpenData(WholeEntryBuffers* whole, int64_t read_cap) {
  if ((flags_ & 1) != 0) return Error::New("zip: encrypted entries are not supported");
  if (compression_method_ != 0 && compression_method_ != Z_DEFLATED) {
    return Error::New(Sprintf("zip: unsupported compression method %lu", compression_method_));
  }
  int rc = unzOpenCurrentFile(zip_);
  if (rc != UNZ_OK) return readError("bad local header", rc);
  // Known only once unzOpenCurrentFile has read the local header, whose length decides where the
  // data starts.
  const uint64_t data_offset = unzGetCurrentFileZStreamPos64(zip_);
  // The test for a positive read_cap protects the cast, which would turn a negative cap into a
  // huge one. With a cap of 1000, an entry of 999 bytes qualifies and one of 1000 does not. An
  // empty result from wholeEntryReader falls through to the readers below.
  if (whole != nullptr && read_cap > 0 &&
      record_.uncompressed_size < static_cast<uint64_t>(read_cap)) {
    auto reader = wholeEntryReader(zip_, record_, io_, data_offset, *whole);
    if (reader) return reader;
  }
  if (sizes_from_zip64_) return directEntryReader(zip_, record_, io_, data_offset);
  return minizipEntryReader(zip_, record_, io_);
}

}  // namespace vt::package
