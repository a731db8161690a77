// libFuzzer target for the tar.gz intake's inflater: arbitrary bytes, taken
// as a raw deflate stream, must be accepted exactly when zlib accepts them
// (read to the end, or to 64 MiB of output), and then give zlib's bytes (the
// first MiB of them): a stream cut short is refused by both, though not
// always after the same number of bytes. Read sizes, the input
// buffer's size and stops at block ends vary with the input, so that
// refills and window slides fall everywhere.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "package/inflater.h"
#include "util/fs.h"

namespace {

constexpr size_t kMaxOut = 1 << 20;
constexpr size_t kMaxRead = 64 << 20;

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "inflate_fuzz: %s\n", what.c_str());
  abort();
}

// zlib's output, true when the stream ended well (or the cap was reached).
bool zlibInflate(const uint8_t* data, size_t size, std::string* out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) fail("zlib set-up");
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  char buf[16384];
  int ret;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    ret = inflate(&zs, Z_NO_FLUSH);
    out->append(buf, sizeof buf - zs.avail_out);
    if (out->size() > kMaxOut) out->resize(kMaxOut);
  } while (ret == Z_OK && zs.avail_out == 0 && zs.total_out < kMaxRead);
  inflateEnd(&zs);
  return ret == Z_STREAM_END || zs.total_out >= kMaxRead;
}

const std::string& scratchFile() {
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    std::string p = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/inflate-fuzz-" +
                    std::to_string(getpid());
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    auto f = vt::fs::File::Open(scratchFile(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!f.ok() || !f->Write(data, size).ok() || !f->Close().ok()) fail("cannot write the input");
  }
  auto file = vt::fs::File::Open(scratchFile(), O_RDONLY);
  if (!file.ok()) fail("cannot open the input");

  const size_t steps[] = {1, 13, 4096, 65536};
  const size_t step = steps[size % 4];
  const bool block_stop = (size / 4) % 2 == 1;
  vt::package::FileInput in(*file, 0, (size / 8) % 2 == 1 ? 64 : 32768);
  vt::package::Inflater inflater;
  inflater.Start(&in);
  std::string ours, buf(step, '\0');
  bool ours_ok = true;
  for (size_t total = 0; total < kMaxRead;) {
    const size_t want = std::min(step, kMaxRead - total);
    auto got = inflater.Read(reinterpret_cast<unsigned char*>(buf.data()), want, block_stop);
    if (!got.ok()) {
      ours_ok = false;
      break;
    }
    if (*got == 0) break;
    total += *got;
    if (ours.size() < kMaxOut) ours.append(buf, 0, std::min(*got, kMaxOut - ours.size()));
  }

  std::string theirs;
  const bool zlib_ok = zlibInflate(data, size, &theirs);
  if (ours.size() > kMaxOut) ours.resize(kMaxOut);
  if (theirs.size() > kMaxOut) theirs.resize(kMaxOut);
  if (ours_ok != zlib_ok) {
    fail(std::string("zlib ") + (zlib_ok ? "accepts" : "refuses") + " what the inflater " +
         (ours_ok ? "accepts" : "refuses"));
  }
  if (ours_ok && ours != theirs) fail("the output differs from zlib's");
  return 0;
}
