/*
 * Checks over HTTP that an entry page and the scripts and style sheets it names can be fetched.
 * verifyEntryPage gets the page, has EntryReferences list the distinct references on the router's
 * own paths, turns each into a full URL with ResolveReference and requests them one by one,
 * stopping at the first failure. A single deadline spans the page and its references. The markup
 * is read by a small tag scanner that takes the end of the text as the end of whatever is still
 * open, so malformed HTML gives no error of its own.
 */
#include "theme/entry_page.h"

#include <algorithm>

#include "http/client.h"
#include "theme/disk_names.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// Folds ASCII letters only, whatever the locale; bytes of multi-byte characters pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Position of needle in s at or after from, letter case ignored.
size_t FindNoCase(std::string_view s, std::string_view needle, size_t from) {
  // Clamping from keeps the iterator inside s; a start past the end searches an empty range.
  auto it = std::search(s.begin() + static_cast<std::ptrdiff_t>(std::min(from, s.size())), s.end(),
                        needle.begin(), needle.end(),
                        [](char a, char b) { return Lower(a) == Lower(b); });
  return it == s.end() ? std::string_view::npos : static_cast<size_t>(it - s.begin());
}

// The few character references a URL in an attribute may carry.
std::string DecodeEntities(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '&') {
      bool done = false;
      for (auto [ref, c] : {std::pair{"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}}) {
        if (v.substr(i).starts_with(ref)) {
          out += c;
          // Stops on the ';', and the loop's own step moves past it. Decoded text is not looked at
          // again, so "&amp;quot;" becomes "&quot;" and not a quote.
          i += std::string_view(ref).size() - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += v[i];
  }
  return out;
}

struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  size_t end;  // just past the '>'
  // The first of several equal keys wins. An absent attribute and an empty one both give "", which
  // is why HasAttr exists.
  std::string Attr(std::string_view key) const {
    for (const auto& [k, v] : attrs) {
      if (k == key) return v;
    }
    return {};
  }
  bool HasAttr(std::string_view key) const {
    return std::any_of(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == key; });
  }
};

// The tag whose name starts at html[i] (just past the '<').
Tag ReadTag(std::string_view html, size_t i) {
  // Tag and attribute names are stored in lower case, so callers compare against lower-case
  // literals. A '>' inside a quoted value does not end the tag.
  Tag tag;
  while (i < html.size() && !IsSpace(html[i]) && html[i] != '>' && html[i] != '/') {
    tag.name += Lower(html[i++]);
  }
  for (;;) {
    while (i < html.size() && (IsSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size() || html[i] == '>') break;
    std::string key;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      key += Lower(html[i++]);
    }
    while (i < html.size() && IsSpace(html[i])) ++i;
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && IsSpace(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        const size_t close = html.find(quote, i);
        // An unclosed quote takes the rest of the text as its value.
        const size_t stop = close == std::string_view::npos ? html.size() : close;
        value = DecodeEntities(html.substr(i, stop - i));
        i = stop == html.size() ? stop : stop + 1;
      } else {
        const size_t start = i;
        while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') ++i;
        value = DecodeEntities(html.substr(start, i - start));
      }
    }
    // A stray '=' gives an empty key; its value has been consumed by now, so the scan still moves
    // on.
    if (!key.empty()) tag.attrs.emplace_back(std::move(key), std::move(value));
  }
  tag.end = i < html.size() ? i + 1 : html.size();
  return tag;
}

bool IsStylesheet(const Tag& tag) {
  const std::string rel = tag.Attr("rel");
  std::string word;
  // Runs one step past the end to test the last word too. "preload StyleSheet" matches on its
  // second word, while "stylesheets" does not match.
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || IsSpace(rel[i])) {
      if (LowerCase(word) == "stylesheet") return true;
      word.clear();
    } else {
      word += rel[i];
    }
  }
  return false;
}

// A URL the router itself serves at a path that a theme may ship.
bool OnOwnPaths(std::string_view ref) {
  // A leading "//" names another host.
  if (ref.empty() || ref.starts_with("//")) return false;
  // A scheme (http:, data:, javascript: ...) makes the URL absolute.
  const size_t colon = ref.find(':');
  const size_t stop = ref.find_first_of("/?#");
  // The colon counts only ahead of the first '/', '?' or '#': "data:x" is refused, while
  // "a/b:c.js" passes because its slash comes first.
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    return false;
  }
  // The query is cut off first, so slashes inside it do not make path segments.
  const std::string p = path::Clean(std::string(ref.substr(0, ref.find('?'))));
  for (size_t start = 0; start <= p.size();) {
    const size_t slash = std::min(p.find('/', start), p.size());
    // Whole segments are compared at every depth, so a longer name that merely starts with the
    // firmware's is let through. Needs firmwareOwned to hold at least one entry.
    if (p.substr(start, slash - start) == firmwareOwned.front()) return false;
    start = slash + 1;
  }
  return true;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Keeps the order of first appearance and sets no limit on the count; the caller cuts the list.
std::vector<std::string> EntryReferences(std::string_view html) {
  std::vector<std::string> out;
  for (size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i)) {
    if (html.substr(i).starts_with("<!--")) {
      const size_t close = html.find("-->", i + 4);
      // An unclosed comment swallows the rest of the page and ends the scan.
      i = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    Tag tag = ReadTag(html, i + 1);
    i = tag.end;
    std::string ref;
    if (tag.name == "script") {
      ref = tag.Attr("src");
      // A script's body is not markup.
      const size_t close = FindNoCase(html, "</script", i);
      // Leaves the position on the end tag, which the next round reads as a tag with an empty name
      // and passes over.
      i = close == std::string_view::npos ? html.size() : close;
      if (!tag.HasAttr("src")) continue;
    } else if (tag.name == "link" && IsStylesheet(tag)) {
      ref = tag.Attr("href");
    } else {
      continue;
    }
    // A fragment is not sent to a server, so "a.js#x" and "a.js" count as one reference.
    ref = Trimmed(ref.substr(0, ref.find('#')));
    if (!OnOwnPaths(ref) || std::find(out.begin(), out.end(), ref) != out.end()) continue;
    out.push_back(std::move(ref));
  }
  return out;
}

// With a page at "/ui/index.html", the reference "js/a.js?v=2" joins the page's directory "/ui/"
// and gives "/ui/js/a.js?v=2"; a reference starting with "/" replaces the whole path. Expects
// references that passed OnOwnPaths, as it does not look for a scheme or host in them.
std::string ResolveReference(const std::string& page_url, const std::string& ref) {
  const size_t scheme = page_url.find("://");
  const size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  // Searching from behind "://" keeps the scheme's slashes out. A URL without a path is all
  // origin, and its page path becomes "/" below.
  const size_t path_start = std::min(page_url.find_first_of("/?#", host_start), page_url.size());
  const std::string origin = page_url.substr(0, path_start);
  std::string page_path = page_url.substr(path_start);
  page_path = page_path.substr(0, page_path.find_first_of("?#"));
  if (page_path.empty() || page_path.front() != '/') page_path = "/" + page_path;

  // The query is set aside so that path::Clean sees the path alone, and is put back unchanged.
  const size_t q = ref.find('?');
  std::string ref_path = ref.substr(0, q);
  const std::string query = q == std::string::npos ? "" : ref.substr(q);
  std::string joined = ref_path.starts_with("/")
                           ? ref_path
                           : page_path.substr(0, page_path.rfind('/') + 1) + ref_path;
  std::string cleaned = path::Clean(joined);
  if (cleaned.empty() || cleaned.front() != '/') cleaned = "/" + cleaned;
  return origin + cleaned + query;
}

Error verifyEntryPage(const std::string& url, const EntryCheckPolicy& policy) {
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the deadline unaffected by changes to the system time.
  const Clock::time_point deadline = Clock::now() + policy.total;
  auto budget = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // With a timeout of 5 s and a total of 12 s, a request starting after 9 s gets 3 s. The result
    // is zero or negative once the deadline has passed.
    return std::min(policy.timeout, left);
  };

  http::ClientRequest page;
  page.url = url;
  auto got = http::HttpDo(page, budget(), policy.max_page_bytes);
  if (!got.ok()) return Error::Wrap("入口页面无法读取: ", got.error());
  if (got->status != 200) return Error::New(Sprintf("入口页面返回 HTTP %d", got->status));
  if (Trimmed(got->body).empty()) return Error::New("入口页面为空");

  std::vector<std::string> refs = EntryReferences(got->body);
  // References beyond the limit are not requested and do not fail the check.
  if (refs.size() > policy.max_references) refs.resize(policy.max_references);
  for (const std::string& raw : refs) {
    // The page is the theme's: what it names is shown with its controls
    // escaped.
    const std::string ref = EscapeControls(raw);
    const auto left = budget();
    if (left.count() <= 0) return Error::New("入口页面引用的 " + ref + " 未能在时限内校验");
    http::ClientRequest req;
    // Built from raw, because the escaped form is for messages and could name a different
    // resource.
    req.url = ResolveReference(url, raw);
    auto res = http::HttpDo(req, left, 0);
    if (!res.ok()) return Error::Wrap("入口页面引用的 " + ref + " 无法读取: ", res.error());
    // The status alone decides; the body of a script or style sheet is not looked at.
    if (res->status != 200) {
      return Error::New(Sprintf("入口页面引用的 %s 返回 HTTP %d", ref.c_str(), res->status));
    }
  }
  return {};
}

}  // namespace vt::theme
