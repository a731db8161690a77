/*
 * Reads a multipart body through one sliding window, buf_ from pos_ to end_, which Fill compacts
 * and refills. NextPart works by lines: it finds a delimiter line, reads the part's headers and
 * leaves pos_ at the first byte of content. ReadPart then hands out content as ScanPart clears it,
 * stopping in front of the newline that belongs to the boundary, and the next NextPart picks up
 * from there. Both share the window and the position, so a part's reader serves whichever part is
 * current and earlier content cannot be read again.
 */
#include "http/multipart.h"

#include <algorithm>
#include <cstring>

#include <boost/beast/core/string.hpp>

#include "util/text.h"

namespace vt::http {

namespace {

constexpr size_t kWindow = 64 * 1024;
// The headers of one part may take this much; a browser sends a few lines.
constexpr size_t kMaxPartHeader = 64 * 1024;

std::string_view SkipLWSP(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view StripNewline(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool IsHeaderNameChar(char c) { return c > ' ' && c < 0x7f && c != ':'; }

}  // namespace

Result<std::string> MultipartBoundary(std::string_view content_type) {
  const Error not_multipart = Error::New("request Content-Type isn't multipart/form-data");
  if (content_type.empty()) return not_multipart;
  auto mt = ParseMediaType(content_type);
  if (!mt.ok() || (mt->type != "multipart/form-data" && mt->type != "multipart/mixed")) {
    return not_multipart;
  }
  auto it = mt->params.find("boundary");
  if (it == mt->params.end()) return Error::New("no multipart boundary param in Content-Type");
  return it->second;
}

// The window is several times longer than a boundary with its newline and dashes, so an undecided
// boundary cannot fill it: ReadPart has either content to give or room to read more.
MultipartReader::MultipartReader(Reader& body, std::string_view boundary)
    : body_(body),
      dash_boundary_("--" + std::string(boundary)),
      nl_dash_boundary_("\r\n--" + std::string(boundary)),
      buf_(std::max(kWindow, 4 * (boundary.size() + 8))) {}

Error MultipartReader::Fill() {
  if (pos_ > 0) {
    // The unread bytes move to the front, so views into the window taken before a Fill no longer
    // hold; callers build theirs again after it.
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (eof_ || end_ == buf_.size()) return {};
  auto n = body_.Read(buf_.data() + end_, buf_.size() - end_);
  if (!n.ok()) return n.error();
  if (*n == 0) eof_ = true;
  end_ += *n;
  return {};
}

int MultipartReader::MatchAfter(std::string_view at, size_t prefix) const {
  // The boundary text alone is not enough: with boundary "x", "--xy" is content. When the window
  // ends right after the text, the next byte decides, unless the body has ended.
  if (at.size() == prefix) return eof_ ? 1 : 0;
  char c = at[prefix];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  if (c == '-') {
    if (at.size() == prefix + 1) return eof_ ? -1 : 0;
    if (at[prefix + 1] == '-') return 1;
  }
  return -1;
}

std::pair<size_t, MultipartReader::Scan> MultipartReader::ScanPart() const {
  std::string_view view(buf_.data() + pos_, end_ - pos_);
  // Content in front of a boundary goes out first: for k above 0 the answer is kData, and a later
  // scan meets the boundary again at offset 0.
  auto at = [](size_t k, Scan at_zero) { return std::make_pair(k, k > 0 ? Scan::kData : at_zero); };
  if (!part_started_) {
    // A part that is empty and lacks the newline before its boundary.
    if (view.substr(0, dash_boundary_.size()) == dash_boundary_) {
      switch (MatchAfter(view, dash_boundary_.size())) {
        case -1:
          return {dash_boundary_.size(), Scan::kData};
        case 0:
          return {0, Scan::kNeedMore};
        default:
          return {0, Scan::kBoundary};
      }
    }
    // The window may be a mere beginning of the boundary, or empty, as it can be right after the
    // headers; neither can be judged before more is read.
    if (std::string_view(dash_boundary_).substr(0, view.size()) == view) {
      return {0, Scan::kNeedMore};
    }
  }
  // With boundary "x", the window "ab\r\n--x\r\n" gives 2 bytes of content; once they are taken,
  // the same boundary is found at 0 and ends the part.
  size_t i = view.find(nl_dash_boundary_);
  if (i != std::string_view::npos) {
    switch (MatchAfter(view.substr(i), nl_dash_boundary_.size())) {
      case -1:
        return {i + nl_dash_boundary_.size(), Scan::kData};
      case 0:
        return at(i, Scan::kNeedMore);
      default:
        return at(i, Scan::kBoundary);
    }
  }
  // The end of the window may hold the start of a boundary.
  size_t j = view.rfind(nl_dash_boundary_[0]);
  // For "ab\r\n-" and boundary "x", the last three bytes match the start of "\r\n--x", so only
  // "ab" is released and the rest waits for the next read.
  if (j != std::string_view::npos &&
      std::string_view(nl_dash_boundary_).substr(0, view.size() - j) == view.substr(j)) {
    return at(j, Scan::kNeedMore);
  }
  return at(view.size(), Scan::kNeedMore);
}

Result<size_t> MultipartReader::ReadPart(char* buf, size_t n) {
  if (!in_part_ || part_done_ || n == 0) return size_t{0};
  // safe_ carries over between calls, so a caller with a small buffer does not cause a new scan
  // each time.
  while (safe_ == 0) {
    auto [k, scan] = ScanPart();
    if (k > 0) {
      safe_ = k;
    } else if (scan == Scan::kBoundary) {
      part_done_ = true;
      return size_t{0};
    } else if (eof_) {
      // The body ended with no boundary after the content, so the part is cut short and must not
      // pass for a whole one.
      return Error::New("unexpected EOF");
    } else if (Error err = Fill(); !err.ok()) {
      return err;
    }
  }
  size_t m = std::min(n, safe_);
  std::memcpy(buf, buf_.data() + pos_, m);
  pos_ += m;
  safe_ -= m;
  part_started_ = true;
  return m;
}

Result<std::string> MultipartReader::ReadLine() {
  for (;;) {
    std::string_view view(buf_.data() + pos_, end_ - pos_);
    size_t nl = view.find('\n');
    if (nl != std::string_view::npos || eof_) {
      size_t len = nl == std::string_view::npos ? view.size() : nl + 1;
      pos_ += len;
      return std::string(view.substr(0, len));
    }
    // Only a full window that starts at 0 is hopeless; with pos_ above 0, Fill can still make room
    // by compacting.
    if (pos_ == 0 && end_ == buf_.size()) return Error::New("line too long");
    if (Error err = Fill(); !err.ok()) return err;
  }
}

bool MultipartReader::IsDelimiterLine(std::string_view line) {
  if (line.substr(0, dash_boundary_.size()) != dash_boundary_) return false;
  std::string_view rest = SkipLWSP(line.substr(dash_boundary_.size()));
  if (parts_read_ == 0 && rest == "\n") {
    // Lines end in a bare "\n"; read the whole body that way.
    nl_ = "\n";
    // Drops the "\r", so that ScanPart looks for "\n--" and the boundary from here on. This
    // happens only before the first part, as later parts must keep one style.
    nl_dash_boundary_ = nl_dash_boundary_.substr(1);
  }
  return rest == nl_;
}

bool MultipartReader::IsFinalLine(std::string_view line) const {
  std::string final_boundary = dash_boundary_ + "--";
  if (line.substr(0, final_boundary.size()) != final_boundary) return false;
  std::string_view rest = SkipLWSP(line.substr(final_boundary.size()));
  // An empty rest is the closing boundary at the very end of the body, without a newline.
  return rest.empty() || rest == nl_;
}

Error MultipartReader::ReadHeaders() {
  headers_.clear();
  form_name_.clear();
  size_t total = 0;
  for (;;) {
    auto raw = ReadLine();
    if (!raw.ok()) return raw.error();
    if (raw->empty() || raw->back() != '\n') return Error::New("unexpected EOF");
    total += raw->size();
    if (total > kMaxPartHeader) return Error::New("multipart: message too large");
    std::string_view line = StripNewline(*raw);
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
      // A folded line continues the header before it, joined by one space: "a: b" followed by "
      // c" gives the value "b c".
      headers_.back().second += " " + std::string(TrimSpace(line));
      continue;
    }
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsHeaderNameChar)) {
      return Error::New("malformed MIME header line: " + std::string(line));
    }
    headers_.emplace_back(std::string(name), std::string(TrimSpace(line.substr(colon + 1))));
  }
  for (const auto& [name, value] : headers_) {
    if (!boost::beast::iequals(name, "Content-Disposition")) continue;
    auto disposition = ParseMediaType(value);
    if (disposition.ok() && disposition->type == "form-data") {
      auto it = disposition->params.find("name");
      if (it != disposition->params.end()) form_name_ = it->second;
    }
    // Only the first Content-Disposition counts, even when it does not parse.
    break;
  }
  return {};
}

Result<bool> MultipartReader::NextPart() {
  if (done_) return false;
  if (in_part_) {
    // Content the caller left unread is drained through ReadPart, so the boundary is found by the
    // same scan.
    char sink[8192];
    for (;;) {
      auto n = ReadPart(sink, sizeof sink);
      if (!n.ok()) return Error::Wrap("multipart: NextPart: ", n.error());
      if (*n == 0) break;
    }
    in_part_ = false;
  }
  bool expect_new_part = false;
  for (;;) {
    auto line = ReadLine();
    if (!line.ok()) return Error::Wrap("multipart: NextPart: ", line.error());
    bool complete = !line->empty() && line->back() == '\n';
    // A line without a newline means the body has ended, and only the closing boundary may end it
    // that way.
    if (!complete) {
      if (IsFinalLine(*line)) break;
      return Error::New("multipart: NextPart: EOF");
    }
    if (IsDelimiterLine(*line)) {
      ++parts_read_;
      if (Error err = ReadHeaders(); !err.ok()) return Error::Wrap("multipart: NextPart: ", err);
      in_part_ = true;
      part_done_ = false;
      part_started_ = false;
      safe_ = 0;
      return true;
    }
    if (IsFinalLine(*line)) break;
    if (expect_new_part) {
      return Error::New("multipart: expecting a new Part; got line " + Quote(*line));
    }
    if (parts_read_ == 0) continue;  // the preamble
    // ReadPart leaves this newline unread. After it the next line must be a boundary, or the part
    // did not end where the scan said.
    if (*line == nl_) {
      // The newline between the previous part's content and its boundary.
      expect_new_part = true;
      continue;
    }
    return Error::New("multipart: unexpected line in Next(): " + Quote(*line));
  }
  done_ = true;
  return false;
}

}  // namespace vt::http
