// Small archive generators for the package-intake tests: ZIP bytes written by
// hand (so host byte, attributes, sizes and CRC can be anything), tar with any
// type flag, pax records and GNU long names, and gzip in one or more members.
// For tests only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/reader.h"

namespace vt::testing {

// Version-made-by for a host system, with ZIP format version 2.0.
constexpr uint16_t ZipHost(unsigned host) { return static_cast<uint16_t>(host << 8 | 20); }
// External attributes carrying a Unix mode.
constexpr uint32_t UnixAttrs(uint32_t mode) { return mode << 16; }

struct ZipItem {
  std::string name{};
  std::string data{};
  uint16_t version_made_by = ZipHost(3);
  uint32_t external_attrs = UnixAttrs(0100644);
  bool deflate = false;
  uint16_t method_override = 0xFFFF;  // records this method instead of the real one
  std::optional<uint32_t> crc{};      // recorded CRC-32 instead of the true one
  std::optional<uint64_t> size{};     // recorded uncompressed size instead of the true one
  bool zip64 = false;                 // sizes in a zip64 extra field
};
std::string MakeZip(const std::vector<ZipItem>& entries);

struct TarItem {
  std::string name{};
  std::string data{};
  char typeflag = '0';
  std::string linkname{};
  std::optional<int64_t> size{};  // header size instead of data.size()
  uint32_t mode = 0644;
  // Records of a pax 'x' header written before this entry.
  std::vector<std::pair<std::string, std::string>> pax{};
  bool gnu_long_name = false;  // name through a GNU 'L' record
  bool gnu_long_link = false;  // link name through a GNU 'K' record
  bool base256_size = false;   // size in GNU binary form
  bool bad_checksum = false;
};
// The archive, ended by two zero blocks unless `end_blocks` is false.
std::string MakeTar(const std::vector<TarItem>& entries, bool end_blocks = true);
// One pax record, "<len> key=value\n".
std::string PaxRecord(std::string_view key, std::string_view value);

// gzip of data, cut into `members` concatenated members.
std::string Gzip(std::string_view data, int members = 1);

// A Reader giving `size` bytes of 'x', or failing with `fail` once it has
// given them when `fail` is set.
class PatternReader : public Reader {
 public:
  explicit PatternReader(int64_t size, std::string fail = "") : left_(size), fail_(fail) {}
  Result<size_t> Read(char* buf, size_t n) override;
  int64_t given() const { return given_; }

 private:
  int64_t left_;
  int64_t given_ = 0;
  std::string fail_;
};

// A Reader over bytes in memory.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t at_ = 0;
};

}  // namespace vt::testing
