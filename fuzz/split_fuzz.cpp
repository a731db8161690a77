// libFuzzer target for the restart that splits a tar.gz in two
// (gzip_split.h): from the input, a deflate stream (zlib's output at a
// level, strategy, block size and flushes the input picks, or the input's
// own bytes taken raw), decoded in order while every block end is noted;
// then the inflater is started afresh at one of those ends with only the
// bits and the window (Inflater::StartAt) and must give the rest exactly
// as decoding in order did. With bytes after the restart damaged, the
// restarted decoder must refuse exactly when decoding in order refuses,
// with the same words. Last, the stream is wrapped as a gzip member whose
// trailer may lie about the size or the CRC-32, and read in two halves
// (GzipReader::OpenFirstHalf, OpenSecondHalf), at our point and at the one
// RestartFinder picks by that size: the halves must give the stream's bytes
// and refuse exactly as reading it whole does.
//
// The input: sixteen bytes of choices, then the payload
// (fuzz/make_split_seeds.py writes seeds in that form).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/gzip_reader.h"
#include "package/gzip_split.h"
#include "package/inflater.h"
#include "util/fs.h"

namespace {

using vt::package::FileInput;
using vt::package::GzipReader;
using vt::package::Inflater;
using vt::package::RestartFinder;
using vt::package::RestartPoint;

// With SPLIT_FUZZ_SMALL set (the test command's runs grown from nothing)
// no stream gives more than 1 MiB, and none is made large on purpose:
// coverage soon finds the large ones, which cost a second each under the
// sanitizers. Otherwise up to 8 MiB: past the 4 MiB split threshold, with
// room for the half-way point.
const bool kSmall = getenv("SPLIT_FUZZ_SMALL") != nullptr;
const size_t kMaxOut = kSmall ? 1 << 20 : 8 << 20;
constexpr size_t kWindow = 32768;
constexpr size_t kDamageOut = 1 << 20;
constexpr size_t kGzipHeader = 10;

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "split_fuzz: %s\n", what.c_str());
  abort();
}

std::string scratchFile(const char* name) {
  const char* tmp = getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/split-fuzz-" +
         std::to_string(getpid()) + "-" + name;
}

vt::fs::File writeFile(const char* name, const std::string& bytes) {
  const std::string path = scratchFile(name);
  {
    auto f = vt::fs::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!f.ok() || !f->Write(bytes.data(), bytes.size()).ok() || !f->Close().ok()) {
      fail("cannot write " + path);
    }
  }
  auto f = vt::fs::File::Open(path, O_RDONLY);
  if (!f.ok()) fail("cannot open " + path);
  return std::move(*f);
}

// The input's choices, a byte at a time; zeros once they are spent.
struct Choices {
  const uint8_t* next;
  size_t left;
  unsigned Byte() { return left > 0 ? (--left, *next++) : 0; }
  unsigned Word() {
    const unsigned high = Byte();
    return high << 8 | Byte();
  }
};

// What a decoder gave: its bytes, its refusal ("" for none), and with
// `ends` the block ends on the way (bit offset in the file, bytes before).
struct Decoded {
  std::string out;
  std::string error;
  bool capped = false;
  int64_t end_in = -1;  // in order, where the stream's bytes end in its file
  std::vector<std::pair<int64_t, int64_t>> ends;
};

// Reads a started inflater to its end, its refusal, or kMaxOut bytes of
// the stream (`before` of them given before it started).
Decoded drain(Inflater& inflater, size_t step, int64_t before, bool note_ends) {
  Decoded d;
  std::string buf(step, '\0');
  for (;;) {
    auto got = inflater.Read(reinterpret_cast<unsigned char*>(buf.data()), step, note_ends);
    if (!got.ok()) {
      d.error = got.error().message();
      break;
    }
    if (*got == 0) break;
    d.out.append(buf, 0, *got);
    if (before + d.out.size() >= kMaxOut) {
      d.capped = true;
      d.out.resize(kMaxOut - before);
      break;
    }
    if (note_ends && inflater.AtBlockEnd()) {
      d.ends.emplace_back(inflater.BitOffset(), before + static_cast<int64_t>(d.out.size()));
    }
  }
  return d;
}

Decoded decodeFrom(const vt::fs::File& file, const RestartPoint* point, size_t step, size_t buffer,
                   bool note_ends) {
  FileInput in(file, point != nullptr ? point->in : 0, buffer);
  Inflater inflater;
  if (point == nullptr) {
    inflater.Start(&in);
    Decoded d = drain(inflater, step, 0, note_ends);
    if (inflater.Ended()) d.end_in = in.Offset();
    return d;
  }
  inflater.StartAt(&in, point->bits, point->byte, point->window);
  return drain(inflater, step, point->out, note_ends);
}

// The restarted decoder against decoding in order from `from` on. Near the
// cap the two may stop in different output chunks, so there only the bytes
// both gave must agree.
void agree(const Decoded& whole, int64_t from, const Decoded& rest, const char* what) {
  const std::string_view tail =
      std::string_view(whole.out).substr(std::min<size_t>(from, whole.out.size()));
  const size_t common = std::min(tail.size(), rest.out.size());
  if (tail.compare(0, common, rest.out, 0, common) != 0) {
    fail(std::string(what) + ": the bytes after the restart differ");
  }
  if (whole.capped || rest.capped) return;
  if (whole.error != rest.error) {
    fail(std::string(what) + ": in order \"" + whole.error + "\", restarted \"" + rest.error +
         "\"");
  }
  if (whole.error.empty() && tail != rest.out) {
    fail(std::string(what) + ": the restarted decoder gave another length");
  }
}

// The restart point at `end` (a block end noted in order) of `stream`,
// in a file of `file_bytes`, with `out` the stream's data.
RestartPoint pointAt(std::pair<int64_t, int64_t> end, const std::string& file_bytes,
                     const std::string& out) {
  RestartPoint p;
  p.in = (end.first + 7) / 8;
  p.bits = static_cast<int>(p.in * 8 - end.first);
  if (p.bits != 0) p.byte = static_cast<unsigned char>(file_bytes[p.in - 1]);
  p.out = end.second;
  const size_t from = static_cast<size_t>(p.out) - std::min<size_t>(p.out, kWindow);
  p.window.assign(out.begin() + from, out.begin() + p.out);
  p.crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(p.out)));
  return p;
}

std::string deflateStream(Choices& pick, const uint8_t* payload, size_t size) {
  const unsigned mode = pick.Byte();
  if ((mode & 1) == 0) return std::string(reinterpret_cast<const char*>(payload), size);
  std::string data(reinterpret_cast<const char*>(payload), size);
  if (mode == 0xFF && !kSmall) {
    // Small compressed, large output: past the split threshold. Rare in
    // inputs made from nothing, as it is slow under the sanitizers; the
    // seeds ask for it.
    const size_t want = (pick.Byte() % 6 + 3) << 20;
    if (data.empty()) data = "x";
    while (data.size() < want) data += data;
    data.resize(want);
  }
  static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  int level = static_cast<int>(pick.Byte() % 10);
  if (data.size() > kMaxOut / 4) level = std::min(level, 6);
  const int strategy = kStrategies[pick.Byte() % 5];
  // A small memLevel makes small blocks: many places to restart at.
  const int mem_level = static_cast<int>(pick.Byte() % 9) + 1;
  const size_t chunk = std::max<size_t>(pick.Word() + 1, data.size() / 256);
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, mem_level, strategy) != Z_OK) {
    fail("zlib set-up");
  }
  std::string out(deflateBound(&zs, data.size()) + 64 * (data.size() / chunk + 2), '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  static const int kFlushes[] = {Z_NO_FLUSH, Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK};
  const unsigned flushes = pick.Byte();
  for (size_t at = 0, i = 0;; at += chunk, ++i) {
    const size_t n = std::min(chunk, data.size() - std::min(at, data.size()));
    zs.next_in = reinterpret_cast<Bytef*>(data.data() + at);
    zs.avail_in = static_cast<uInt>(n);
    const bool last = at + n >= data.size();
    const int flush = last ? Z_FINISH : kFlushes[(flushes >> (i % 4 * 2)) % 5];
    const int ret = deflate(&zs, flush);
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) fail("zlib deflate");
    if (last) fail("zlib did not finish");
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i));
}

// A gzip reader's bytes and refusal, read to the end.
Decoded readOut(GzipReader& reader) {
  Decoded d;
  std::string buf(65536, '\0');
  for (;;) {
    auto got = reader.Read(buf.data(), buf.size());
    if (!got.ok()) {
      d.error = got.error().message();
      break;
    }
    if (*got == 0) break;
    d.out.append(buf, 0, *got);
  }
  return d;
}

// The two halves split at `point` and `at` against the stream's `data` and
// the whole reader's verdict.
void checkHalves(vt::fs::File& file, const RestartPoint& point, int64_t at, const std::string& data,
                 const Decoded& whole) {
  const GzipReader::Split split{&point, at, nullptr};
  auto first = GzipReader::OpenFirstHalf(file, split);
  auto second = GzipReader::OpenSecondHalf(file, split);
  if (!first.ok() || !second.ok()) fail("a half does not open");
  const Decoded a = readOut(**first);
  const Decoded b = readOut(**second);
  if (!a.error.empty()) fail("the first half refuses: " + a.error);
  const std::string_view all(data);
  if (a.out != all.substr(0, at)) fail("the first half differs");
  if (b.out != all.substr(at)) fail("the second half differs");
  if (b.error != whole.error) {
    fail("whole \"" + whole.error + "\", second half \"" + b.error + "\"");
  }
  const uint32_t overlap =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data() + point.out),
                                  static_cast<uInt>(at - point.out)));
  if ((*first)->OverlapCrc() != overlap || (*second)->OverlapCrc() != overlap) {
    fail("the halves' overlap CRC-32 differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kChoices = 16;
  Choices pick{data, std::min(size, kChoices)};
  const uint8_t* payload = data + std::min(size, kChoices);
  const std::string stream = deflateStream(pick, payload, size - std::min(size, kChoices));

  // Large reads unless the input asks for small ones (13 bytes at a time
  // still crosses every refill); inflate_fuzz reads single bytes.
  static const size_t kSteps[] = {65536, 4096, 777, 13};
  const unsigned sizes = pick.Byte();
  const size_t step = kSteps[sizes % 4];
  const size_t restart_step = kSteps[(sizes >> 2) % 4];
  const size_t buffer = (sizes >> 4) % 2 == 0 ? 32768 : 64;

  vt::fs::File raw = writeFile("raw", stream);
  const Decoded whole = decodeFrom(raw, nullptr, step, buffer, true);
  if (whole.ends.empty()) return 0;

  // Restart at one block end; then at it in a copy damaged after it.
  const auto end = whole.ends[pick.Word() % whole.ends.size()];
  const RestartPoint point = pointAt(end, stream, whole.out);
  agree(whole, point.out, decodeFrom(raw, &point, restart_step, buffer, false), "restart");

  // Damage behaves alike in any length of stream: small ones only, which
  // keeps the runs quick.
  std::string damaged = stream;
  if (static_cast<size_t>(point.in) < damaged.size() && whole.out.size() <= kDamageOut) {
    const size_t span = damaged.size() - static_cast<size_t>(point.in);
    for (unsigned i = pick.Byte() % 4 + 1; i > 0; --i) {
      damaged[point.in + pick.Word() % span] ^= static_cast<char>(pick.Byte() | 1);
    }
    vt::fs::File bad = writeFile("damaged", damaged);
    const Decoded bad_whole = decodeFrom(bad, nullptr, step, buffer, false);
    agree(bad_whole, point.out, decodeFrom(bad, &point, restart_step, buffer, false),
          "restart after damage");
  }

  // One gzip member of the stream, its trailer true or lying, read whole
  // and in halves.
  if (whole.capped || !whole.error.empty() || whole.end_in < 0) return 0;
  const uint32_t true_crc = static_cast<uint32_t>(crc32(
      0, reinterpret_cast<const Bytef*>(whole.out.data()), static_cast<uInt>(whole.out.size())));
  const uint32_t true_length = static_cast<uint32_t>(whole.out.size());
  uint32_t crc = true_crc, length = true_length;
  const unsigned lie = pick.Byte();
  switch (lie % 6) {
    case 3:
      length += 1 + (lie >> 3);  // more than there is: a later half-way point, or none
      break;
    case 4:
      // Another half-way point, or none under the threshold.
      length = length / 2 + (RestartFinder::kMinSplitOut >> (lie >> 7));
      break;
    case 5:
      crc ^= 1u << (lie % 32);
      break;
  }
  std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", kGzipHeader);
  gz += stream.substr(0, whole.end_in);  // without what a raw input has after it
  put32(gz, crc);
  put32(gz, length);
  vt::fs::File member = writeFile("gz", gz);
  RestartFinder finder(static_cast<int64_t>(gz.size()), length);
  Decoded read_whole;
  if (auto reader = GzipReader::Open(member, &finder); reader.ok()) {
    read_whole = readOut(**reader);
  } else {
    fail("the gzip reader refuses the header: " + reader.error().message());
  }
  if (read_whole.out != whole.out) fail("the gzip reader's bytes differ");
  if (read_whole.error.empty() != (crc == true_crc && length == true_length)) {
    fail("the gzip reader takes a lying trailer or refuses a true one: " + read_whole.error);
  }

  // The halves at the point RestartFinder took, or else at ours.
  const RestartPoint ours = pointAt({end.first + 8 * kGzipHeader, end.second}, gz, whole.out);
  const RestartPoint& point_used = finder.Found() >= 0 ? finder.point() : ours;
  const int64_t left = static_cast<int64_t>(whole.out.size()) - point_used.out;
  checkHalves(member, point_used, point_used.out + pick.Word() % (left + 1), whole.out, read_whole);
  return 0;
}
