// TarReader reads a tar archive (ustar, pax or GNU form) from a stream, one
// entry after another. Pax extended headers ('x') and GNU long-name ('L') and
// long-link ('K') records are applied to the entry that follows them and are
// never entries of their own; pax global headers ('g') are handed out like
// entries for the caller to pass over. The raw type flag is always kept, so
// the caller decides what each kind means.
//
// The archive ends at the first all-zero header block, as GNU tar and most
// readers have it, or at a clean end of data on a header boundary. After a
// zero block the reader reads on through the padding (up to 1 MiB) to the end
// of the underlying stream, so a gzip trailer is checked too. One thread uses
// a reader at a time.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "package/entry.h"
#include "util/reader.h"

namespace vt::package {

class TarReader : public Reader {
 public:
  // `in` must outlive the reader.
  explicit TarReader(Reader& in) : in_(in) {}

  // Skips what is left of the current entry and gives the next header;
  // nullopt at the regular end of the archive.
  Result<std::optional<TarHeader>> Next();
  // Reads the data of the entry Next gave last; 0 at its end.
  Result<size_t> Read(char* buf, size_t n) override;
  // Where the header Next gave last begins in the stream: the first of its
  // extended headers, if it has any. A reader started there reads the same
  // entries from this one on.
  int64_t GroupStart() const { return group_start_; }

  static constexpr size_t kBlock = 512;

 private:
  using Block = std::array<unsigned char, kBlock>;
  // Reads a whole header block; false for a clean end of data before it.
  Result<bool> readBlock(Block& blk);
  // Reads exactly n bytes or fails.
  Error readFull(char* buf, size_t n);
  Error skip(int64_t n);
  // Reads what follows the end marker, within bounds; only its errors count.
  Error drainTrailer();
  // The data of an extended-header record, which is held in memory.
  Result<std::string> readSpecial(int64_t size);
  Error applyPax(const std::string& records);

  Reader& in_;
  int64_t consumed_ = 0;  // bytes read from in_
  int64_t group_start_ = 0;
  int64_t remaining_ = 0;  // data left in the current entry
  int64_t padding_ = 0;    // padding after it up to the next block
  bool at_end_ = false;

  // Values from extended headers, waiting for the entry they belong to.
  std::optional<std::string> pax_path_, pax_linkpath_, long_name_, long_link_;
  std::optional<int64_t> pax_size_;
  bool pending_ = false;
};

// The numeric value of a tar header field: octal text, or base-256 when the
// first byte's top bit is set. Fails on garbage and on values that do not fit.
Result<int64_t> parseTarNumber(std::string_view field);

}  // namespace vt::package
