// Where a page's reference leads on the router: the URL parser's view of
// the text (whitespace, scheme, host), the <base href>, then the web-root
// path, lexically.
#include "theme/page_scan.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

using Where = RefTarget::Where;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The scheme url starts with, lower case, or "" when it has none.
std::string SchemeOf(std::string_view url) {
  std::string scheme;
  for (char c : url) {
    if (c == ':') return scheme;
    const char lower = AsciiLower(c);
    const bool letter = lower >= 'a' && lower <= 'z';
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(other && !scheme.empty())) return "";
    scheme += lower;
  }
  return "";
}

// What the text of a URL alone says: a backslash, another scheme or host,
// or nothing against them (kOwnPath).
Where Form(std::string_view url) {
  if (url.find('\\') != std::string_view::npos) return Where::kBackslash;
  const std::string scheme = SchemeOf(url);
  if (scheme == "data") return Where::kNowhere;
  if (!scheme.empty() || url.starts_with("//")) return Where::kElsewhere;
  return Where::kOwnPath;
}

}  // namespace

std::string StripUrlWhitespace(std::string_view s) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && c0_or_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && c0_or_space(s.back())) s.remove_suffix(1);
  std::string out;
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::string WithBase(std::string_view url, std::string_view base) {
  if (base.empty() || url.starts_with('/')) return std::string(url);
  const std::string_view base_path = base.substr(0, base.find_first_of("?#"));
  if (url.starts_with('?')) return std::string(base_path) + std::string(url);
  return std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(url);
}

RefTarget ResolveTarget(std::string_view raw_url, std::string_view raw_base) {
  const std::string url = StripUrlWhitespace(raw_url);
  const std::string base = StripUrlWhitespace(raw_base);
  if (url.empty() || url.starts_with('#')) return {Where::kNowhere, ""};
  Where form = Form(url);
  if (form != Where::kOwnPath) return {form, ""};
  if (!base.empty()) {
    // Where the base leads elsewhere, so does every reference without a
    // host of its own, rooted ones included.
    form = Form(base);
    if (form != Where::kOwnPath) return {form == Where::kNowhere ? Where::kElsewhere : form, ""};
  }
  const std::string joined = WithBase(url, base);
  const std::string decoded = PercentDecode(joined.substr(0, joined.find_first_of("?#")));
  if (decoded.find('\\') != std::string::npos) return {Where::kBackslash, ""};
  // The entry page is the web root's index.html, so a relative reference
  // starts from the top as well.
  const std::string cleaned = path::Clean("/" + decoded);
  if (decoded.empty() || cleaned == "/") return {Where::kNowhere, ""};
  return {Where::kOwnPath, cleaned.substr(1)};
}

std::optional<std::string> OwnPath(std::string_view url, std::string_view base) {
  RefTarget target = ResolveTarget(url, base);
  if (target.where != Where::kOwnPath) return std::nullopt;
  return std::move(target.path);
}

}  // namespace vt::theme
