/*
 * Builds zip, tar and gzip data in memory, including archives whose recorded fields disagree with
 * their contents. MakeZip collects local entries and central records in two strings and joins them
 * at the end. MakeTar puts any extension entries ahead of the entry they describe, all through
 * header and appendData. The readers hand out generated or stored bytes piece by piece.
 */
#include "package/archive_testutil.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vt::testing {

namespace {

// Low byte first, as zip requires: 0x1234 becomes 34 12. put32 and put64 keep that order by
// writing their low half first.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// windowBits: -15 raw deflate, 31 gzip.
std::string deflateWith(std::string_view data, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // A single deflate call must finish the stream, so the buffer gets zlib's upper bound for this
  // input plus 64 spare bytes.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

uint32_t crcOf(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

std::string MakeZip(const std::vector<ZipItem>& entries) {
  std::string out, central;
  for (const ZipItem& e : entries) {
    const std::string body = e.deflate ? deflateWith(e.data, -15) : e.data;
    // 0xFFFF means no override. An override changes only the label: with deflate set and an
    // override of 0, deflated bytes are marked as stored.
    const uint16_t method = e.method_override != 0xFFFF ? e.method_override : (e.deflate ? 8 : 0);
    // The checksum covers the uncompressed data. It and usize can be overridden, while csize is
    // the true length of body.
    const uint32_t crc = e.crc.value_or(crcOf(e.data));
    const uint64_t usize = e.size.value_or(e.data.size());
    const uint64_t csize = body.size();
    // Taken before anything of this entry is appended, because the central record must point at
    // its local header.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    std::string extra;
    // The 16 is the length of the two 64-bit sizes that follow. The flag alone decides, so even a
    // tiny entry can take this form; the all-ones 32-bit sizes below send a reader here.
    if (e.zip64) {
      put16(extra, 0x0001);
      put16(extra, 16);
      put64(extra, usize);
      put64(extra, csize);
    }
    const uint32_t usize32 = e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(usize);
    const uint32_t csize32 = e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(csize);
    const uint16_t needed = e.zip64 ? 45 : 20;

    put32(out, 0x04034b50);
    put16(out, needed);
    put16(out, 0);  // flags
    put16(out, method);
    put16(out, 0);       // time
    put16(out, 0x5821);  // date
    put32(out, crc);
    // Compressed size comes first here, the reverse of the extra field.
    put32(out, csize32);
    put32(out, usize32);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, static_cast<uint32_t>(extra.size()));
    out += e.name;
    out += extra;
    out += body;

    put32(central, 0x02014b50);
    put16(central, e.version_made_by);
    put16(central, needed);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x5821);
    put32(central, crc);
    put32(central, csize32);
    put32(central, usize32);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, static_cast<uint32_t>(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, e.external_attrs);
    put32(central, offset);
    central += e.name;
    central += extra;
  }
  // Must be read before central is appended, as it marks where the directory starts.
  const uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Written twice: entries on this disk, then entries in the whole archive.
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// The leading length counts its own digits, so it is searched for upwards. Key "path" with value
// "ab" has a body of 9; 10 fails because 2 + 9 is 11, and 11 fits, giving "11 path=ab\n".
std::string PaxRecord(std::string_view key, std::string_view value) {
  const size_t body = 1 + key.size() + 1 + value.size() + 1;  // " key=value\n"
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) ++len;
  return std::to_string(len) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

namespace {

// Fills len - 1 digits from the right and ends with a NUL: 0644 in 8 bytes becomes "0000644".
// Higher digits that do not fit are dropped.
void setOctal(char* field, size_t len, uint64_t v) {
  std::string text(len - 1, '0');
  for (size_t i = len - 1; i-- > 0; v >>= 3) text[i] = static_cast<char>('0' + (v & 7));
  std::memcpy(field, text.data(), len - 1);
  field[len - 1] = '\0';
}

std::string header(const std::string& name, char type, int64_t size, uint32_t mode,
                   const std::string& linkname, bool base256, bool bad_checksum) {
  std::string blk(512, '\0');
  // Longer names are cut to 100 bytes here; the full name can travel in a preceding long-name or
  // pax entry.
  std::memcpy(&blk[0], name.data(), std::min<size_t>(name.size(), 100));
  setOctal(&blk[100], 8, mode);
  setOctal(&blk[108], 8, 0);
  setOctal(&blk[116], 8, 0);
  if (base256) {
    // The top bit marks a binary size, stored with its lowest byte at 135 and its highest at 128.
    blk[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) blk[135 - i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  } else {
    setOctal(&blk[124], 12, static_cast<uint64_t>(size));
  }
  setOctal(&blk[136], 12, 1700000000);
  blk[156] = type;
  std::memcpy(&blk[157], linkname.data(), std::min<size_t>(linkname.size(), 100));
  // Split in two because "\000" would be read as a single octal escape instead of a NUL and two
  // digits.
  std::memcpy(&blk[257],
              "ustar\0"
              "00",
              8);
  // The sum is defined with its own field read as spaces, and must come after every other field is
  // set.
  std::memset(&blk[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : blk) sum += c;
  if (bad_checksum) sum += 1;
  setOctal(&blk[148], 7, sum);
  blk[155] = ' ';
  return blk;
}

// Pads to a full 512-byte block: 600 bytes get 424 zeros. The outer remainder adds nothing to
// empty data or an exact multiple.
void appendData(std::string& out, std::string_view data) {
  out += data;
  out.append((512 - data.size() % 512) % 512, '\0');
}

}  // namespace

std::string MakeTar(const std::vector<TarItem>& entries, bool end_blocks) {
  std::string out;
  for (const TarItem& e : entries) {
    if (!e.pax.empty()) {
      std::string records;
      for (const auto& [k, v] : e.pax) records += PaxRecord(k, v);
      out +=
          header("PaxHeaders/x", 'x', static_cast<int64_t>(records.size()), 0644, "", false, false);
      appendData(out, records);
    }
    if (e.gnu_long_name) {
      // The closing NUL belongs to the data and is counted in the entry's size.
      std::string data = e.name + '\0';
      out +=
          header("././@LongLink", 'L', static_cast<int64_t>(data.size()), 0644, "", false, false);
      appendData(out, data);
    }
    if (e.gnu_long_link) {
      std::string data = e.linkname + '\0';
      out +=
          header("././@LongLink", 'K', static_cast<int64_t>(data.size()), 0644, "", false, false);
      appendData(out, data);
    }
    // An override reaches only the header; the bytes that follow are still e.data, so the two can
    // disagree.
    const int64_t size = e.size.value_or(static_cast<int64_t>(e.data.size()));
    out += header(e.name, e.typeflag, size, e.mode, e.linkname, e.base256_size, e.bad_checksum);
    appendData(out, e.data);
  }
  // Two zero blocks mark the end of a tar archive; without them it simply stops after the last
  // entry.
  if (end_blocks) out.append(1024, '\0');
  return out;
}

std::string Gzip(std::string_view data, int members) {
  std::string out;
  // Rounded up so the pieces cover everything: 10 bytes in 3 members split 4, 4, 2. With more
  // members than bytes the later ones are empty, yet still complete gzip streams.
  const size_t step = members > 1 ? (data.size() + members - 1) / members : data.size();
  size_t at = 0;
  for (int m = 0; m < members; ++m) {
    size_t n = m == members - 1 ? data.size() - at : std::min(step, data.size() - at);
    out += deflateWith(data.substr(at, n), 31);
    at += n;
  }
  return out;
}

// The error in fail_ appears only once all bytes have been served; with fail_ empty, that point is
// a normal end, reported as 0.
Result<size_t> PatternReader::Read(char* buf, size_t n) {
  if (left_ == 0) {
    if (!fail_.empty()) return Error::New(fail_);
    return size_t{0};
  }
  size_t give = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
  std::memset(buf, 'x', give);
  left_ -= static_cast<int64_t>(give);
  given_ += static_cast<int64_t>(give);
  return give;
}

// Advancing by no more than what is left keeps at_ within the data, so calls at the end return 0.
Result<size_t> StringReader::Read(char* buf, size_t n) {
  size_t give = std::min(n, data_.size() - at_);
  std::memcpy(buf, data_.data() + at_, give);
  at_ += give;
  return give;
}

}  // namespace vt::testing
