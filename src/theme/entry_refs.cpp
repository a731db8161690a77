/*
 * Pulls script and style sheet references out of HTML text and maps a single reference to a path
 * below the web root. EntryPageRefs moves one position through the text: ReadTag parses the tag
 * found there, and the position then jumps past comments and past script and style content.
 * OwnPath works apart from the scan, on one URL at a time. Neither reports errors: an unclosed
 * construct runs to the end of the text, and a URL that leads elsewhere gives nullopt.
 */
#include "theme/entry_refs.h"

#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds the case of s alone, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// The character references an attribute value is likely to hold.
std::string DecodeEntities(std::string_view v) {
  static const std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''},
      {"&lt;", '<'},  {"&gt;", '>'},   {"&#47;", '/'},
  };
  std::string out;
  // A single pass: the output is not decoded again, so "&amp;lt;" becomes "&lt;" and not "<".
  for (size_t i = 0; i < v.size();) {
    bool done = false;
    for (const auto& [ref, c] : kNamed) {
      if (v.substr(i).starts_with(ref)) {
        out += c;
        i += ref.size();
        done = true;
        break;
      }
    }
    if (!done) out += v[i++];
  }
  return out;
}

struct Tag {
  std::string name;  // lower case
  std::vector<std::pair<std::string, std::string>> attrs;
  size_t end = 0;  // just past '>'
};

// The tag whose name starts at `at` (just past '<').
Tag ReadTag(std::string_view html, size_t at) {
  Tag tag;
  size_t i = at;
  while (i < html.size() && !IsSpace(html[i]) && html[i] != '>' && html[i] != '/') {
    tag.name += Lower(html[i++]);
  }
  while (i < html.size() && html[i] != '>') {
    if (IsSpace(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    std::string name;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      name += Lower(html[i++]);
    }
    while (i < html.size() && IsSpace(html[i])) ++i;
    std::string value;
    // An attribute without '=', such as defer, keeps an empty value.
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && IsSpace(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        const size_t close = html.find(quote, i);
        const size_t stop = close == std::string_view::npos ? html.size() : close;
        value = html.substr(i, stop - i);
        i = stop == html.size() ? stop : stop + 1;
      } else {
        while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') value += html[i++];
      }
    }
    // Decoding waits until the value has been delimited, so a "&quot;" inside a quoted value
    // cannot end it.
    if (!name.empty()) tag.attrs.emplace_back(std::move(name), DecodeEntities(value));
  }
  tag.end = i < html.size() ? i + 1 : html.size();
  return tag;
}

// Null means absent, which differs from a pointer to an empty value. The pointer leads into tag
// and lasts no longer than its attrs.
const std::string* Attr(const Tag& tag, std::string_view name) {
  for (const auto& [n, v] : tag.attrs) {
    if (n == name) return &v;  // the first wins, as in a browser
  }
  return nullptr;
}

bool RelHoldsStylesheet(const std::string& rel) {
  std::string_view rest = rel;
  while (!rest.empty()) {
    size_t start = 0;
    while (start < rest.size() && IsSpace(rest[start])) ++start;
    size_t stop = start;
    while (stop < rest.size() && !IsSpace(rest[stop])) ++stop;
    if (LowerCopy(rest.substr(start, stop - start)) == "stylesheet") return true;
    // Each round removes at least one character, so the loop ends. Trailing spaces give an empty
    // last word, which does not match.
    rest.remove_prefix(stop);
  }
  return false;
}

// Just past the end tag of a raw-text element, or the end of the text.
size_t SkipRawText(std::string_view html, size_t from, std::string_view name) {
  // Left without the '>' so that an end tag with spaces before it, such as "</script >", is found
  // too.
  const std::string close = "</" + std::string(name);
  for (size_t i = html.find('<', from); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (StartsWithNoCase(html.substr(i), close)) {
      const size_t gt = html.find('>', i);
      return gt == std::string_view::npos ? html.size() : gt + 1;
    }
  }
  return html.size();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must be present: "%20" gives 2*16+0 = 32, a space, while "%zz" or a trailing
    // "%2" is copied as it stands. The result is not decoded again, so "%2520" becomes "%20".
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// True when a letter, followed by any letters, digits, '+', '-' or '.', leads up to a colon. In
// "a/b:c" the slash ends the test first, and ":x" has nothing before its colon.
bool HasScheme(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return i > 0;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return false;
  }
  return false;
}

}  // namespace

std::vector<PageRef> EntryPageRefs(std::string_view html) {
  std::vector<PageRef> refs;
  size_t i = 0;
  // Scanning stops once the limit is reached. Repeated references count each time, and URLs are
  // neither filtered nor resolved here.
  while (refs.size() < kMaxPageRefs) {
    i = html.find('<', i);
    if (i == std::string_view::npos) break;
    if (html.substr(i).starts_with("<!--")) {
      const size_t close = html.find("-->", i + 4);
      i = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    Tag tag = ReadTag(html, i + 1);
    i = tag.end;
    if (tag.name == "script") {
      if (const std::string* src = Attr(tag, "src")) {
        refs.push_back({PageRef::Kind::kScript, *src});
      }
      // Needed with or without a src, or markup quoted inside the script would be read as tags.
      i = SkipRawText(html, i, "script");
    } else if (tag.name == "style") {
      i = SkipRawText(html, i, "style");
    } else if (tag.name == "link") {
      const std::string* rel = Attr(tag, "rel");
      const std::string* href = Attr(tag, "href");
      if (rel != nullptr && href != nullptr && RelHoldsStylesheet(*rel)) {
        refs.push_back({PageRef::Kind::kStylesheet, *href});
      }
    }
  }
  return refs;
}

std::optional<std::string> OwnPath(std::string_view url) {
  std::string u(TrimSpace(url));
  // Browsers read a backslash in an http URL as a slash.
  for (char& c : u) {
    // Done before the "//" test, so that two leading backslashes also count as naming another
    // host.
    if (c == '\\') c = '/';
  }
  // Cut before decoding, so an escaped "%3F" stays part of the file name and does not start a
  // query.
  u = u.substr(0, u.find_first_of("?#"));
  // Tested before decoding as well: "a%3Ab.js" is a relative path to "a:b.js", not a URL with a
  // scheme.
  if (u.empty() || u.starts_with("//") || HasScheme(u)) return std::nullopt;
  // The entry page is the web root's index.html, so a relative reference
  // starts from the top as well.
  std::string cleaned = path::Clean("/" + PercentDecode(u));
  if (cleaned == "/") return std::nullopt;
  // "../../static/a.css" was cleaned as "/../../static/a.css", which gives "/static/a.css";
  // dropping the slash leaves "static/a.css".
  return cleaned.substr(1);
}

}  // namespace vt::theme
