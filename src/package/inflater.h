// Inflater decodes raw deflate data (RFC 1951) read from a file, for the
// gzip reader. It is a streaming decoder in the manner of libdeflate's
// whole-buffer one: a 64-bit bit buffer filled eight bytes at a time,
// decode tables whose entries carry the literal or the length and distance
// bases with their extra-bit counts, and matches copied a word at a time.
// That makes it about 2.4 times as quick as zlib's inflate on the bench's
// theme package, while it keeps only its 32 KiB window and one chunk of output,
// as zlib does. It refuses what zlib refuses, in zlib's words after "gzip: ".
//
// FileInput is the buffered read side: pread in large blocks from a file
// offset, with the bytes before the read position kept so that bits the
// decoder took ahead can be given back at the end of a stream.
//
// One thread uses an Inflater (and its FileInput) at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "util/error.h"
#include "util/fs.h"
#include "util/result.h"

namespace vt::package {

// Reads up to n bytes of `file` at `off`; short only at the end of the file.
Result<size_t> ReadAt(const fs::File& file, unsigned char* buf, size_t n, int64_t off);

class FileInput {
 public:
  // Reads `file` (which must outlive this) from offset `at`.
  FileInput(const fs::File& file, int64_t at, size_t buffer_size);

  // Keeps the unread bytes and reads more after them; false at the end of
  // the file.
  Result<bool> Refill();
  // The next byte, or false at the end of the file.
  Result<bool> Byte(unsigned char* out);
  // Goes back `n` bytes (at most kKeepBehind) that were taken but not used.
  void Unread(size_t n) { next_ -= n; }
  // The file offset of the next byte to take.
  int64_t Offset() const { return base_ + (next_ - buf_.get()); }
  bool AtEnd() const { return eof_ && next_ == end_; }

  // Bytes kept before the read position by Refill.
  static constexpr size_t kKeepBehind = 8;

  const unsigned char* next_ = nullptr;
  const unsigned char* end_ = nullptr;

 private:
  const fs::File& file_;
  std::unique_ptr<unsigned char[]> buf_;
  size_t size_;
  int64_t base_;  // file offset of buf_[0]
  int64_t read_;  // file offset of the next pread
  bool eof_ = false;
};

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Starts a new deflate stream at the input's position, with no history.
  void Start(FileInput* in);
  // Starts inside a stream at a block boundary: the `bits` (0-7) high bits
  // of `byte` begin the next block, the input's position follows them, and
  // `window` (at most 32 KiB) is the data before it.
  void StartAt(FileInput* in, int bits, unsigned char byte, std::span<const unsigned char> window);

  // Decompresses up to n bytes into buf: at least one unless the stream has
  // ended (0). With `block_stop`, returns no byte past the end of a block,
  // so that AtBlockEnd may be asked.
  Result<size_t> Read(unsigned char* buf, size_t n, bool block_stop);

  // All of the stream's data has been read; the input stands on the first
  // byte after it (its trailer, for gzip).
  bool Ended() const { return ended_ && pending() == 0; }
  // Everything read so far ends at a block boundary and the next block is
  // not past the stream's last: a place to restart at.
  bool AtBlockEnd() const { return boundary_ && pending() == 0 && !ended_; }
  // At AtBlockEnd: where the next block begins, as a bit offset in the file.
  int64_t BitOffset() const;
  // The last bytes read (at most 32 KiB of this stream), at AtBlockEnd.
  std::span<const unsigned char> Window() const;

 private:
  enum class Block { kNone, kStored, kHuffman };

  size_t pending() const { return static_cast<size_t>(pos_ - handed_); }
  // Decodes into the output buffer until it is nearly full, the stream
  // ends, or (with block_stop) a block ends.
  Error decode(bool block_stop);
  Error blockHeader();
  Error dynamicTables();
  Error decodeHuffman();
  Error copyStored();
  // Makes at least `n` (at most 56) bits available.
  Error need(int n);
  Error refillSlow();
  // The next n bits, for block headers; fails where they are past the end
  // of the file.
  Result<uint32_t> take(int n);
  // Bits past the end of the file have been used: the data is cut short.
  bool usedPastEnd() const { return overread_ != 0 && bitsleft_ < overread_ * 8; }
  // Drops the bits up to the next byte boundary and gives the whole bytes
  // still in the bit buffer back to the input.
  Error alignToByte();
  void consume(int n) {
    bitbuf_ >>= n;
    bitsleft_ -= n;
  }
  uint32_t bits(int n) const { return static_cast<uint32_t>(bitbuf_ & ((uint64_t{1} << n) - 1)); }
  // Slides the output buffer, keeping the window, when it is nearly full.
  void makeRoom();

  FileInput* in_ = nullptr;
  uint64_t bitbuf_ = 0;
  int bitsleft_ = 0;
  int overread_ = 0;  // zero bytes taken past the end of the file

  std::unique_ptr<unsigned char[]> out_;  // window, then a chunk of output
  unsigned char* pos_ = nullptr;          // where the next byte is decoded
  unsigned char* handed_ = nullptr;       // the first byte not yet read out
  unsigned char* valid_ = nullptr;        // the first byte of this stream's data in out_

  Block block_ = Block::kNone;
  bool final_ = false;     // the current block is the stream's last
  bool ended_ = false;     // the last block has been decoded
  bool boundary_ = false;  // decoding stopped at the end of a block
  uint32_t stored_left_ = 0;

  struct Tables;
  std::unique_ptr<Tables> tables_;  // the current dynamic block's
  // The current block's tables: the dynamic ones or the fixed codes'.
  const uint32_t* litlen_ = nullptr;
  const uint32_t* dist_ = nullptr;
};

}  // namespace vt::package
