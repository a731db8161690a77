/*
 * Walks a tar stream strictly forwards, turning 512-byte header blocks into TarHeader values and
 * giving out the data between them. Next discards what is unread of the previous entry, then
 * loops: extended-header records are read whole and parked in the optional members until an entry
 * other than a global header takes them over. It then sets remaining_ and padding_, and Read draws
 * on remaining_, so data can be read only after a Next. Each successful read from in_ is added to
 * consumed_, which keeps GroupStart a true stream offset.
 */
#include "package/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vt::package {

namespace {

// Extended-header records are read whole; no honest one comes near this.
constexpr int64_t kMaxSpecialSize = 1 << 20;
// After the end marker, how much of the stream is read on so that the
// compressed stream's own end (and its CRC-32) is reached. Writers pad the
// archive to a record size, 10 KiB for GNU tar; beyond this it is left unread.
constexpr int64_t kMaxTrailer = 1 << 20;

constexpr size_t kNameOff = 0, kNameLen = 100;
constexpr size_t kSizeOff = 124, kSizeLen = 12;
constexpr size_t kChksumOff = 148, kChksumLen = 8;
constexpr size_t kTypeOff = 156;
constexpr size_t kLinkOff = 157, kLinkLen = 100;
constexpr size_t kMagicOff = 257;
constexpr size_t kPrefixOff = 345, kPrefixLen = 155;

Error tarError(const std::string& what) { return Error::New("tar: " + what); }

// The view points into blk and is good only as long as the block is.
std::string_view field(const std::array<unsigned char, TarReader::kBlock>& blk, size_t off,
                       size_t len) {
  return {reinterpret_cast<const char*>(blk.data()) + off, len};
}

// A NUL-terminated string field.
std::string cString(std::string_view f) { return std::string(f.substr(0, f.find('\0'))); }

bool isZeroBlock(const std::array<unsigned char, TarReader::kBlock>& blk) {
  return std::all_of(blk.begin(), blk.end(), [](unsigned char c) { return c == 0; });
}

// Historic writers summed signed chars; accept either sum.
bool checksumMatches(const std::array<unsigned char, TarReader::kBlock>& blk) {
  auto want = parseTarNumber(field(blk, kChksumOff, kChksumLen));
  if (!want.ok()) return false;
  int64_t unsigned_sum = 0, signed_sum = 0;
  for (size_t i = 0; i < blk.size(); ++i) {
    bool in_chksum = i >= kChksumOff && i < kChksumOff + kChksumLen;
    // The checksum field counts as eight spaces, 8 * 32 = 256 in the sum, because its own value
    // cannot be part of what it records.
    unsigned char c = in_chksum ? ' ' : blk[i];
    unsigned_sum += c;
    // The sums differ only for bytes from 0x80 up: 0xE9 adds 233 to one and -23 to the other.
    signed_sum += static_cast<signed char>(c);
  }
  return *want == unsigned_sum || *want == signed_sum;
}

// Types that never carry data, whatever their size field says.
bool headerOnly(const TarHeader& h) {
  switch (h.typeflag) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
      return true;
    // The old type flag marks files and directories alike; only a trailing slash tells them apart.
    // The name must therefore be the final one, with extended headers applied.
    case '\0':
      return !h.name.empty() && h.name.back() == '/';
    default:
      return false;
  }
}

// Size must not be negative. 700 leaves 188 in its last block, so 324 bytes of padding follow;
// 1024 needs none.
int64_t paddingFor(int64_t size) {
  int64_t rem = size % static_cast<int64_t>(TarReader::kBlock);
  return rem == 0 ? 0 : static_cast<int64_t>(TarReader::kBlock) - rem;
}

}  // namespace

Result<int64_t> parseTarNumber(std::string_view f) {
  if (!f.empty() && (static_cast<unsigned char>(f[0]) & 0x80) != 0) {
    // Base-256 (GNU binary): big-endian, the first byte's top bit a marker,
    // its next bit the sign.
    if ((static_cast<unsigned char>(f[0]) & 0x40) != 0) return tarError("negative number field");
    uint64_t v = static_cast<unsigned char>(f[0]) & 0x3F;
    for (size_t i = 1; i < f.size(); ++i) {
      // Checked before the shift: at most 2^55 - 1 may be shifted, which with the next byte gives
      // at most 2^63 - 1. Leading zero bytes pass freely.
      if (v > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 8)) {
        return tarError("number field out of range");
      }
      v = (v << 8) | static_cast<unsigned char>(f[i]);
    }
    return static_cast<int64_t>(v);
  }
  // Octal text, padded with spaces or NULs on either side.
  size_t b = 0, e = f.size();
  while (b < e && (f[b] == ' ' || f[b] == '\0')) ++b;
  while (e > b && (f[e - 1] == ' ' || f[e - 1] == '\0')) --e;
  // A field of nothing but padding, or an empty one, gives 0. "644" goes 6, 52, 420.
  int64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    // Only the ends were trimmed, so a space or NUL between digits fails here.
    if (f[i] < '0' || f[i] > '7') return tarError("invalid number field");
    if (v > (std::numeric_limits<int64_t>::max() >> 3)) {
      return tarError("number field out of range");
    }
    v = (v << 3) | (f[i] - '0');
  }
  return v;
}

// Loops because one Read may give fewer bytes than asked for. Running dry before n bytes is an
// error, and n == 0 reads nothing.
Error TarReader::readFull(char* buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    auto got = in_.Read(buf + have, n - have);
    if (!got.ok()) return got.error();
    if (*got == 0) return tarError("unexpected end of archive");
    consumed_ += static_cast<int64_t>(*got);
    have += *got;
  }
  return {};
}

Result<bool> TarReader::readBlock(Block& blk) {
  char* buf = reinterpret_cast<char*>(blk.data());
  auto got = in_.Read(buf, blk.size());
  if (!got.ok()) return got.error();
  // Only an end before the first byte is clean. A stream that stops 300 bytes into a block fails
  // in readFull instead of passing for the end of the archive.
  if (*got == 0) return false;
  consumed_ += static_cast<int64_t>(*got);
  if (*got < blk.size()) {
    Error err = readFull(buf + *got, blk.size() - *got);
    if (!err.ok()) return err;
  }
  return true;
}

// Discards by reading, so consumed_ stays exact and a truncated entry is noticed even when the
// caller never read its data.
Error TarReader::skip(int64_t n) {
  char scratch[16 * 1024];
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n, sizeof scratch));
    auto got = in_.Read(scratch, want);
    if (!got.ok()) return got.error();
    if (*got == 0) return tarError("unexpected end of archive");
    consumed_ += static_cast<int64_t>(*got);
    n -= static_cast<int64_t>(*got);
  }
  return {};
}

Error TarReader::drainTrailer() {
  char scratch[16 * 1024];
  for (int64_t left = kMaxTrailer; left > 0;) {
    auto got = in_.Read(scratch, static_cast<size_t>(std::min<int64_t>(left, sizeof scratch)));
    if (!got.ok()) return got.error();
    // Unlike in skip, the end of the stream is the expected outcome here, and using up the
    // allowance is no error either.
    if (*got == 0) break;
    consumed_ += static_cast<int64_t>(*got);
    left -= static_cast<int64_t>(*got);
  }
  return {};
}

Result<std::string> TarReader::readSpecial(int64_t size) {
  // The size comes from the archive, so it is bounded before any memory is allocated for it.
  if (size > kMaxSpecialSize) return tarError("extended header too large");
  std::string data(static_cast<size_t>(size), '\0');
  Error err = readFull(data.data(), data.size());
  // Leaves the stream on a block boundary, where the next header is read.
  if (err.ok()) err = skip(paddingFor(size));
  if (!err.ok()) return err;
  return data;
}

// Records are "<length> <key>=<value>\n", the length counting the whole
// record in bytes.
Error TarReader::applyPax(const std::string& records) {
  std::string_view rest = records;
  while (!rest.empty()) {
    size_t sp = rest.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp > 20) return tarError("invalid pax record");
    int64_t len = 0;
    for (size_t i = 0; i < sp; ++i) {
      if (rest[i] < '0' || rest[i] > '9') return tarError("invalid pax record");
      len = len * 10 + (rest[i] - '0');
    }
    // The length must reach past the space and stay within the data; the first also keeps the
    // subtraction below from wrapping.
    if (len <= static_cast<int64_t>(sp) + 1 || len > static_cast<int64_t>(rest.size()) ||
        rest[static_cast<size_t>(len) - 1] != '\n') {
      return tarError("invalid pax record");
    }
    // Takes off the length, the space and the newline. For "12 path=a/b\n", sp is 2 and kv is the
    // 8 bytes from offset 3, "path=a/b".
    std::string_view kv = rest.substr(sp + 1, static_cast<size_t>(len) - sp - 2);
    rest.remove_prefix(static_cast<size_t>(len));
    // Splits at the first '=', so a value may itself contain more of them.
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) return tarError("invalid pax record");
    std::string_view key = kv.substr(0, eq), value = kv.substr(eq + 1);
    // An empty value takes the keyword back: the header's own field applies.
    auto set = [&](std::optional<std::string>& slot) {
      slot = value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    // Other keywords are checked for form and then ignored. When a keyword is repeated, the last
    // record counts.
    if (key == "path") {
      set(pax_path_);
    } else if (key == "linkpath") {
      set(pax_linkpath_);
    } else if (key == "size") {
      if (value.empty()) {
        pax_size_.reset();
        continue;
      }
      int64_t v = 0;
      for (char c : value) {
        // The bound is tested before multiplying, so that v * 10 + 9 still fits.
        if (c < '0' || c > '9' || v > (std::numeric_limits<int64_t>::max() - 9) / 10) {
          return tarError("invalid pax size");
        }
        v = v * 10 + (c - '0');
      }
      pax_size_ = v;
    }
  }
  return {};
}

Result<std::optional<TarHeader>> TarReader::Next() {
  // Once the end was seen, further calls touch the stream no more.
  if (at_end_) return std::optional<TarHeader>();
  Error err = skip(remaining_);
  if (err.ok()) err = skip(padding_);
  if (!err.ok()) return err;
  remaining_ = padding_ = 0;

  for (;;) {
    // Only the first header of a group sets the start. With an 'x' header at 1024, its data at
    // 1536 and the file's header at 2048, the group starts at 1024.
    if (!pending_) group_start_ = consumed_;
    Block blk;
    auto got = readBlock(blk);
    if (!got.ok()) return got.error();
    if (!*got || isZeroBlock(blk)) {
      // Waiting values with no entry to apply to mean the archive was cut short, even if a zero
      // block follows.
      if (pending_) return tarError("archive ends after an extended header");
      at_end_ = true;
      if (*got) {
        Error derr = drainTrailer();
        if (!derr.ok()) return derr;
      }
      return std::optional<TarHeader>();
    }
    if (!checksumMatches(blk)) return tarError("invalid header checksum");

    TarHeader h;
    h.typeflag = static_cast<char>(blk[kTypeOff]);
    auto size = parseTarNumber(field(blk, kSizeOff, kSizeLen));
    if (!size.ok()) return size.error();
    // For an extended record this is the record's own length; a pax size applies only to the entry
    // after it.
    h.size = *size;

    switch (h.typeflag) {
      case 'x':
      case 'L':
      case 'K': {
        auto data = readSpecial(h.size);
        if (!data.ok()) return data.error();
        pending_ = true;
        if (h.typeflag == 'x') {
          Error perr = applyPax(*data);
          if (!perr.ok()) return perr;
        } else {
          (h.typeflag == 'L' ? long_name_ : long_link_) = cString(*data);
        }
        continue;
      }
      default:
        break;
    }

    h.name = cString(field(blk, kNameOff, kNameLen));
    h.linkname = cString(field(blk, kLinkOff, kLinkLen));
    // POSIX ustar keeps the front of a long name in the prefix field; the
    // GNU form ("ustar  ") uses that space for other things.
    if (std::memcmp(blk.data() + kMagicOff,
                    "ustar\0"
                    "00",
                    8) == 0) {
      // Prefix "a/b" and name "c.txt" give "a/b/c.txt"; the slash between them is not stored.
      std::string prefix = cString(field(blk, kPrefixOff, kPrefixLen));
      if (!prefix.empty()) h.name = prefix + "/" + h.name;
    }
    // A global header belongs to no single entry, so values already waiting are left for the entry
    // after it.
    if (h.typeflag != 'g') {
      // Pax records win over GNU records, which win over the header.
      if (long_name_) h.name = *long_name_;
      if (long_link_) h.linkname = *long_link_;
      if (pax_path_) h.name = *pax_path_;
      if (pax_linkpath_) h.linkname = *pax_linkpath_;
      if (pax_size_) h.size = *pax_size_;
      // Cleared so that they cannot leak into the following entry.
      long_name_.reset();
      long_link_.reset();
      pax_path_.reset();
      pax_linkpath_.reset();
      pax_size_.reset();
      pending_ = false;
    }
    // Worked out after the overrides, since both name and size may have changed. h.size keeps the
    // declared value even when no data follows.
    remaining_ = headerOnly(h) ? 0 : h.size;
    padding_ = paddingFor(remaining_);
    return std::optional<TarHeader>(std::move(h));
  }
}

// May give fewer bytes than asked for, and never goes past the entry's data; the padding is left
// for Next.
Result<size_t> TarReader::Read(char* buf, size_t n) {
  if (remaining_ == 0 || n == 0) return size_t{0};
  size_t want = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(n)));
  auto got = in_.Read(buf, want);
  if (!got.ok()) return got.error();
  // Data is still owed here, so the end of the stream means truncation, not the end of the entry.
  if (*got == 0) return tarError("unexpected end of archive");
  consumed_ += static_cast<int64_t>(*got);
  remaining_ -= static_cast<int64_t>(*got);
  return *got;
}

}  // namespace vt::package
