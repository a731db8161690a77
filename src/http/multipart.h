// MultipartReader walks a multipart body (multipart/form-data) as a stream:
// part by part, each part's content as a vt::Reader that ends at its
// boundary. Only a fixed buffer is held, whatever the size of a part, and a
// boundary split across reads of the body is found all the same. Framing
// follows RFC 2046 with the usual leniencies: a preamble before the first
// boundary is skipped, white space after a boundary is allowed, and a body
// whose first boundary line ends in a bare "\n" is read in that style.
// One thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/media_type.h"
#include "util/reader.h"

namespace vt::http {

// The boundary of a multipart Content-Type; the errors say what is wrong.
Result<std::string> MultipartBoundary(std::string_view content_type);

class MultipartReader {
 public:
  MultipartReader(Reader& body, std::string_view boundary);
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // Moves to the next part, skipping what is left of the current one: true
  // when a part begins, false after the closing boundary.
  Result<bool> NextPart();

  // The current part's headers, names as sent.
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
  // The "name" of a form-data Content-Disposition; "" otherwise.
  const std::string& FormName() const { return form_name_; }
  // The current part's content.
  Reader& Part() { return part_; }

 private:
  class PartReader : public Reader {
   public:
    explicit PartReader(MultipartReader& r) : r_(r) {}
    Result<size_t> Read(char* buf, size_t n) override { return r_.ReadPart(buf, n); }

   private:
    MultipartReader& r_;
  };

  enum class Scan { kData, kBoundary, kNeedMore };

  Result<size_t> ReadPart(char* buf, size_t n);
  // How many bytes at the front of the window are content, and what follows.
  std::pair<size_t, Scan> ScanPart() const;
  // -1: not a boundary; 0: cannot tell yet; 1: a boundary.
  int MatchAfter(std::string_view at, size_t prefix) const;
  // Reads more of the body into the window; false with err at its end.
  Error Fill();
  // One line, its newline included (none at the end of the body); fails on a
  // line longer than the window.
  Result<std::string> ReadLine();
  Error ReadHeaders();
  bool IsDelimiterLine(std::string_view line);
  bool IsFinalLine(std::string_view line) const;

  Reader& body_;
  std::string nl_ = "\r\n";
  std::string dash_boundary_;     // "--" boundary
  std::string nl_dash_boundary_;  // nl "--" boundary
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  int parts_read_ = 0;
  bool in_part_ = false;
  bool part_done_ = false;
  bool part_started_ = false;  // content of the current part returned
  size_t safe_ = 0;            // bytes at pos_ known to be content
  bool done_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string form_name_;
  PartReader part_{*this};
};

}  // namespace vt::http
