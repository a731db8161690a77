/*
 * Splits a header value into a lower-cased type and a map of parameters. The helpers work as a
 * small scanner: each takes a view, and the consuming ones move its front past what they read, so
 * ParseMediaType goes left to right without copying the rest. Parameter values keep their letter
 * case, which a multipart boundary needs.
 */
#include "http/media_type.h"

#include <cctype>

#include "util/text.h"

namespace vt::http {

namespace {

bool IsTokenChar(char c) {
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second.
  if (c <= ' ' || c >= 0x7f) return false;
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(c) == std::string_view::npos;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view ConsumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A quoted string with backslash escapes; false when it does not end.
bool ConsumeQuoted(std::string_view& s, std::string& out) {
  // Starts at 1 because the caller has seen the opening quote at 0. On failure `s` has not moved,
  // though `out` may hold part of the value.
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    out += c;
  }
  return false;
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view text) {
  auto bad = [] { return Error::New("mime: invalid media parameter"); };
  std::string_view s = TrimSpace(text);
  size_t semi = s.find(';');
  std::string_view type = TrimSpace(s.substr(0, semi));
  MediaType mt;
  {
    std::string_view t = type;
    std::string_view major = ConsumeToken(t);
    if (major.empty()) return Error::New("mime: no media type");
    // The slash is optional, so the bare "form-data" of a Content-Disposition parses too.
    if (!t.empty()) {
      if (t.front() != '/') return Error::New("mime: expected slash after first token");
      t.remove_prefix(1);
      if (ConsumeToken(t).empty() || !t.empty())
        return Error::New("mime: expected token after slash");
    }
    mt.type = Lower(type);
  }
  // The ";" stays in front, so each turn of the loop reads one "; name=value". A ";" inside
  // quotes, as in name="a;b", is consumed with the value and splits nothing.
  s = semi == std::string_view::npos ? std::string_view() : s.substr(semi);
  for (;;) {
    s = SkipSpace(s);
    if (s.empty()) break;
    if (s.front() != ';') return bad();
    s = SkipSpace(s.substr(1));
    if (s.empty()) break;  // a trailing ";" is tolerated
    std::string name = Lower(ConsumeToken(s));
    s = SkipSpace(s);
    if (name.empty() || s.empty() || s.front() != '=') return bad();
    s = SkipSpace(s.substr(1));
    std::string value;
    if (!s.empty() && s.front() == '"') {
      if (!ConsumeQuoted(s, value)) return bad();
    } else {
      value = std::string(ConsumeToken(s));
      if (value.empty()) return bad();
    }
    if (mt.params.count(name) != 0) return Error::New("mime: duplicate parameter name");
    mt.params[name] = value;
  }
  return mt;
}

}  // namespace vt::http
