#include "package/pack.h"

#include <errno.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

#include "package/entry.h"
#include "util/fs_dir.h"

namespace vt::package {

namespace {

// ---- The walk ----

// Each directory is listed from its own descriptor and the next one opened
// below it with O_NOFOLLOW, so a directory swapped for a link during the walk
// fails the walk instead of leading it elsewhere.
Error Walk(const fs::Dir& dir, const std::string& rel, std::vector<PackEntry>& out) {
  auto listed = dir.Entries();
  if (!listed.ok()) return listed.error();
  for (const fs::DirEntry& e : *listed) {
    const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
    auto name = sanitizeRel(child);
    if (!name.ok()) return name.error();
    if (e.IsLink()) return Error::New("目录内含符号链接，无法打包: " + child);
    if (e.IsDir()) {
      out.push_back({child, true, 0});
      auto sub = dir.Sub(e.name);
      if (!sub.ok()) return sub.error();
      Error err = Walk(*sub, child, out);
      if (!err.ok()) return err;
      continue;
    }
    if (!e.IsRegular()) return Error::New("目录内含非常规文件，无法打包: " + child);
    auto st = dir.Lstat(e.name);
    if (!st.ok()) return st.error();
    out.push_back({child, false, static_cast<int64_t>(st->st_size)});
  }
  return {};
}

// ---- minizip's output: a descriptor written at an offset, or nothing ----

struct Sink {
  fs::File* file = nullptr;  // null: measure only
  uint64_t pos = 0;
  uint64_t end = 0;
  int err = 0;
};

Sink* sink(voidpf stream) { return static_cast<Sink*>(stream); }

voidpf SinkOpen(voidpf opaque, const void*, int) { return opaque; }

uLong SinkRead(voidpf, voidpf, void*, uLong) { return 0; }

uLong SinkWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  Sink* s = sink(stream);
  const char* p = static_cast<const char*>(buf);
  for (uLong left = size; s->file != nullptr && left > 0;) {
    ssize_t n = ::pwrite(s->file->fd(), p, left, static_cast<off_t>(s->pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s->err = n < 0 ? errno : EIO;
      return 0;
    }
    p += n;
    left -= static_cast<uLong>(n);
    s->pos += static_cast<uint64_t>(n);
  }
  if (s->file == nullptr) s->pos += size;
  if (s->pos > s->end) s->end = s->pos;
  return size;
}

ZPOS64_T SinkTell(voidpf, voidpf stream) { return sink(stream)->pos; }

long SinkSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  Sink* s = sink(stream);
  // The writer seeks only back to a local header it wrote, and to the end.
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      s->pos = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END:
      s->pos = s->end + offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      s->pos += offset;
      return 0;
    default:
      return -1;
  }
}

int SinkClose(voidpf, voidpf) { return 0; }  // the descriptor belongs to a File

int SinkError(voidpf, voidpf stream) { return sink(stream)->err; }

// 1980-01-01 00:00:00, the first moment a ZIP time stamp can hold.
constexpr uLong kDosEpoch = ((0u << 9) | (1u << 5) | 1u) << 16;
constexpr uLong kUnixHost = 3u << 8;
constexpr uLong kZipVersion = 20;  // 2.0: deflate and directories
constexpr uLong kUtf8Names = 1u << 11;

bool HasNonAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return true;
  }
  return false;
}

struct ZipCloser {
  void operator()(zipFile z) const { zipClose(z, nullptr); }
};

class ZipOut {
 public:
  explicit ZipOut(fs::File* out) {
    sink_.file = out;
    zlib_filefunc64_def io{};
    io.zopen64_file = SinkOpen;
    io.zread_file = SinkRead;
    io.zwrite_file = SinkWrite;
    io.ztell64_file = SinkTell;
    io.zseek64_file = SinkSeek;
    io.zclose_file = SinkClose;
    io.zerror_file = SinkError;
    io.opaque = &sink_;
    zip_.reset(zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io));
  }

  Error Add(const std::string& dir, const PackEntry& e) {
    if (!zip_) return Failed("打开");
    zip_fileinfo info{};
    info.dosDate = kDosEpoch;
    info.external_fa = e.dir ? ((040755u << 16) | 0x10u) : (0100644u << 16);
    const std::string name = e.dir ? e.rel + "/" : e.rel;
    const int method = e.dir ? 0 : Z_DEFLATED;
    const int level = e.dir ? 0 : Z_BEST_COMPRESSION;
    if (zipOpenNewFileInZip4_64(zip_.get(), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, kUnixHost | kZipVersion,
                                HasNonAscii(name) ? kUtf8Names : 0, 0) != ZIP_OK) {
      return Failed(name);
    }
    Error err = e.dir ? Error() : CopyIn(dir, e);
    if (zipCloseFileInZip(zip_.get()) != ZIP_OK && err.ok()) err = Failed(name);
    return err;
  }

  Result<int64_t> Finish() {
    if (!zip_) return Failed("打开");
    const int rc = zipClose(zip_.release(), nullptr);
    if (rc != ZIP_OK) return Failed("结束");
    return static_cast<int64_t>(sink_.end);
  }

 private:
  Error Failed(const std::string& what) const {
    if (sink_.err != 0) return PathError("write", sink_.file->path(), sink_.err);
    return Error::New("写入 zip 失败: " + what);
  }

  // Reads the file through no link at any level below `dir`, so a directory
  // of the walk swapped for a link since fails here instead of packing what
  // lies outside.
  Error CopyIn(const std::string& dir, const PackEntry& e) {
    auto file = fs::OpenBeneath(dir, e.rel);
    if (!file.ok()) return Error::Wrap("打包时读取 " + e.rel + " 失败: ", file.error());
    auto buf = std::make_unique<char[]>(kChunk);
    int64_t total = 0;
    for (;;) {
      auto got = file->Read(buf.get(), kChunk);
      if (!got.ok()) return got.error();
      if (*got == 0) return {};
      total += static_cast<int64_t>(*got);
      // What the walk measured is what the limits were checked against.
      if (total > e.size) return Error::New("打包时文件有变动: " + e.rel);
      if (zipWriteInFileInZip(zip_.get(), buf.get(), static_cast<unsigned>(*got)) != ZIP_OK) {
        return Failed(e.rel);
      }
    }
  }

  static constexpr size_t kChunk = 64 * 1024;
  Sink sink_;
  std::unique_ptr<void, ZipCloser> zip_;
};

}  // namespace

Result<std::vector<PackEntry>> PackEntries(const std::string& dir) {
  auto root = fs::Dir::Open(dir);
  if (!root.ok()) return root.error();
  std::vector<PackEntry> out;
  Error err = Walk(*root, "", out);
  if (!err.ok()) return err;
  return out;
}

Result<int64_t> WriteZip(const std::string& dir, const std::vector<PackEntry>& entries,
                         fs::File* out) {
  ZipOut zip(out);
  for (const PackEntry& e : entries) {
    Error err = zip.Add(dir, e);
    if (!err.ok()) return err;
  }
  return zip.Finish();
}

}  // namespace vt::package
