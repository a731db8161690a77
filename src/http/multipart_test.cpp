/*
 * Feeds whole request bodies through MultipartReader and compares what comes out with tables of
 * expected results. PieceReader limits how much of a body each read delivers, and Walk turns the
 * sequence of parts, contents and errors into a flat list of strings that can be compared at once.
 * Each body runs with several piece sizes and must give the same list for all of them, so a result
 * that depends on where a read happens to end shows up as a failure. A second table checks how
 * MultipartBoundary takes the boundary from a Content-Type value or refuses it.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace vt::http {
namespace {

// Hands out a text in pieces of a fixed size, so boundaries fall across reads.
class PieceReader : public Reader {
 public:
  PieceReader(std::string text, size_t piece) : text_(std::move(text)), piece_(piece) {}
  // Gives the smallest of the caller's room, the piece size and what is left, so it returns 0 once
  // the text is used up. With 8 bytes of text, a piece of 7 and a large buffer, the calls return
  // 7, 1 and then 0.
  Result<size_t> Read(char* buf, size_t n) override {
    size_t take = std::min({n, piece_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  std::string text_;
  size_t piece_;
  size_t pos_ = 0;
};

// Walks every part: "name=content" for each, parts named "skip" left unread,
// then "end" or "error: <message>".
std::vector<std::string> Walk(const std::string& body, size_t piece) {
  PieceReader in(body, piece);
  MultipartReader r(in, "XyZ");
  std::vector<std::string> out;
  for (;;) {
    auto next = r.NextPart();
    if (!next.ok()) {
      out.push_back("error: " + next.error().message());
      return out;
    }
    if (!*next) {
      out.push_back("end");
      return out;
    }
    // Going on without reading leaves the content in place, so the next NextPart has to get past
    // it by itself.
    if (r.FormName() == "skip") continue;
    std::string content;
    // Smaller than some of the contents, so that one part takes several reads: "abcdefgh" needs at
    // least two.
    char buf[5];
    for (;;) {
      auto n = r.Part().Read(buf, sizeof buf);
      if (!n.ok()) {
        // Content read before the failure is listed first, so a case can check that the bytes
        // ahead of a cut still arrive.
        out.push_back(r.FormName() + "=" + content);
        out.push_back("error: " + n.error().message());
        return out;
      }
      if (*n == 0) break;
      content.append(buf, *n);
    }
    out.push_back(r.FormName() + "=" + content);
  }
}

// The line break after the content belongs to the boundary that follows, not to the content.
// Part("a", "") therefore has to read back as "a=". With "\n" as nl, a "\r" at the end of the
// content stays content, which the "2\r" case relies on.
std::string Part(const std::string& name, const std::string& content, const char* nl = "\r\n") {
  return std::string("--XyZ") + nl + "Content-Disposition: form-data; name=\"" + name + "\"" + nl +
         nl + content + nl;
}

TEST(MultipartReaderTest, Table) {
  // Near misses that must come back as content: a boundary with a single dash and more text, one
  // with a letter added, and a shortened one. The last is complete but follows a lone "\r" instead
  // of a full line break.
  const std::string decoys = "a\r\n--XyZ-b\r\n--XyZQ\r\n--Xy\r--XyZ";
  const std::string big(200 * 1024, 'x');
  const std::string whole = Part("file", "abcdefgh");
  // Keeps everything up to and including "abcd", so the body stops inside the content with no
  // boundary after it.
  const std::string cut = whole.substr(0, whole.find("abcd") + 4);
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> want;
  } cases[] = {
      {"two parts",
       Part("a", "hello") + Part("file", "PK\x03\x04") + "--XyZ--\r\n",
       {"a=hello", "file=PK\x03\x04", "end"}},
      {"text like a boundary inside content",
       Part("file", decoys) + "--XyZ--\r\n",
       {"file=" + decoys, "end"}},
      {"preamble",
       "ignored line\r\n--XyZ is not alone\r\n" + Part("file", "x") + "--XyZ--",
       {"file=x", "end"}},
      {"blanks after boundaries",
       "--XyZ \t\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n--XyZ-- \r\n",
       {"file=x", "end"}},
      {"epilogue", Part("file", "x") + "--XyZ--\r\nanything at all", {"file=x", "end"}},
      {"bare newlines",
       Part("a", "1", "\n") + Part("file", "2\r", "\n") + "--XyZ--\n",
       {"a=1", "file=2\r", "end"}},
      {"empty part", Part("a", "") + Part("file", "") + "--XyZ--\r\n", {"a=", "file=", "end"}},
      {"skipped big part",
       Part("skip", big + decoys) + Part("file", "y") + "--XyZ--\r\n",
       {"file=y", "end"}},
      {"no parts at all", "--XyZ--\r\n", {"end"}},
      {"header folded over two lines",
       "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"file\"\r\n\r\nz\r\n--XyZ--\r\n",
       {"file=z", "end"}},
      {"no disposition",
       "--XyZ\r\nContent-Type: text/plain\r\n\r\nz\r\n--XyZ--\r\n",
       {"=z", "end"}},
      {"attachment is no form field",
       "--XyZ\r\nContent-Disposition: attachment; name=\"file\"\r\n\r\nz\r\n--XyZ--\r\n",
       {"=z", "end"}},
      {"empty body", "", {"error: multipart: NextPart: EOF"}},
      {"only a preamble", "just text\r\n", {"error: multipart: NextPart: EOF"}},
      {"cut inside content", cut, {"file=abcd", "error: unexpected EOF"}},
      {"cut inside headers",
       "--XyZ\r\nContent-Disposition: form-da",
       {"error: multipart: NextPart: unexpected EOF"}},
      {"cut after a boundary",
       Part("a", "1") + "--XyZ",
       {"a=1", "error: multipart: NextPart: EOF"}},
      {"garbage after a boundary",
       Part("a", "1") + "--XyZ  x\r\n",
       {"a=1", "error: multipart: expecting a new Part; got line \"--XyZ  x\\r\\n\""}},
      {"malformed header",
       "--XyZ\r\nno colon here\r\n\r\n",
       {"error: multipart: NextPart: malformed MIME header line: no colon here"}},
  };
  for (const auto& c : cases) {
    // The sizes run from single bytes, which split every boundary and line break, to 1 MiB, which
    // is more than any body here and so never splits one by itself.
    for (size_t piece : {1, 2, 7, 64, 1 << 20}) {
      EXPECT_EQ(Walk(c.body, piece), c.want) << c.what << ", pieces of " << piece;
    }
  }
}

// The media type and the parameter name match in either letter case, and a quoted value keeps its
// blank and semicolon. A parameter without "=" makes the whole header count as the wrong type, not
// as one that lacks a boundary.
TEST(MultipartBoundaryTest, Table) {
  struct Case {
    const char* content_type;
    const char* want;  // the boundary, or the error
    bool ok;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "abc", true},
      {"Multipart/Form-Data; BOUNDARY=\"a b;c\"", "a b;c", true},
      {"multipart/mixed; boundary=z", "z", true},
      {"", "request Content-Type isn't multipart/form-data", false},
      {"application/json", "request Content-Type isn't multipart/form-data", false},
      {"multipart/related; boundary=z", "request Content-Type isn't multipart/form-data", false},
      {"multipart/form-data; boundary", "request Content-Type isn't multipart/form-data", false},
      {"multipart/form-data", "no multipart boundary param in Content-Type", false},
      {"multipart/form-data; charset=utf-8", "no multipart boundary param in Content-Type", false},
  };
  for (const auto& c : cases) {
    auto got = MultipartBoundary(c.content_type);
    // Has to stop the test on a mismatch, because the next line picks the value or the error by
    // c.ok and not by got.ok().
    ASSERT_EQ(got.ok(), c.ok) << c.content_type;
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.content_type;
  }
}

}  // namespace
}  // namespace vt::http
