// The page's tokenizer: the states of a browser's HTML tokenizer that decide
// whether a tag is a tag (data, tag, attribute, comment, bogus comment, raw
// text, RCDATA, script data with its escapes), and the few tree-building
// rules that change them (which elements hold raw text, <template>,
// <plaintext>).
#include "theme/page_scan.h"

#include <cstdint>

#include "util/text.h"

namespace vt::theme {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // what a NUL reads as

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && IsHtmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsHtmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

void Append(std::string& out, char c, bool lower) {
  if (c == '\0') {
    out += kReplacement;
  } else {
    out += lower ? AsciiLower(c) : c;
  }
}

// The character references a URL is likely to carry; "legacy" ones are also
// taken without their semicolon, unless "=" or a letter or digit follows.
struct NamedRef {
  std::string_view name;
  uint32_t rune;
  bool legacy;
};
constexpr NamedRef kNamedRefs[] = {
    {"amp", '&', true},      {"lt", '<', true},      {"gt", '>', true},      {"quot", '"', true},
    {"nbsp", 0xA0, true},    {"apos", '\'', false},  {"sol", '/', false},    {"bsol", '\\', false},
    {"colon", ':', false},   {"period", '.', false}, {"lpar", '(', false},   {"rpar", ')', false},
    {"num", '#', false},     {"quest", '?', false},  {"percnt", '%', false}, {"Tab", '\t', false},
    {"NewLine", '\n', false}};

// &#128; to &#159; name the windows-1252 characters.
constexpr uint16_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                              0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// The numeric reference at v[i] ("&#...") into out; its length, 0 if none.
size_t DecodeNumeric(std::string_view v, size_t i, std::string& out) {
  size_t j = i + 2;
  const bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
  if (hex) ++j;
  const size_t digits = j;
  uint32_t value = 0;
  for (; j < v.size(); ++j) {
    const char c = AsciiLower(v[j]);
    int d = IsDigit(c) ? c - '0' : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) break;
    value = std::min<uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
  }
  if (j == digits) return 0;
  if (j < v.size() && v[j] == ';') ++j;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) value = kC1[value - 0x80];
  AppendRune(out, value);
  return j - i;
}

// The named reference at v[i] ("&name;") into out; its length, 0 if none.
size_t DecodeNamed(std::string_view v, size_t i, std::string& out) {
  for (const NamedRef& ref : kNamedRefs) {
    if (!v.substr(i + 1).starts_with(ref.name)) continue;
    const size_t after = i + 1 + ref.name.size();
    if (after < v.size() && v[after] == ';') {
      AppendRune(out, ref.rune);
      return after + 1 - i;
    }
    if (!ref.legacy) continue;
    if (after < v.size() && (v[after] == '=' || IsAlpha(v[after]) || IsDigit(v[after]))) continue;
    AppendRune(out, ref.rune);
    return after - i;
  }
  return 0;
}

// An attribute's value with its character references decoded.
std::string DecodeAttribute(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size();) {
    size_t used = 0;
    if (v[i] == '&') {
      used =
          i + 1 < v.size() && v[i + 1] == '#' ? DecodeNumeric(v, i, out) : DecodeNamed(v, i, out);
    }
    if (used == 0) out += v[i++];
    i += used;
  }
  return out;
}

struct Tag {
  std::string name;  // lower case
  bool end = false;
  std::vector<std::pair<std::string, std::string>> attrs;  // the first of a name only

  const std::string* Attr(std::string_view key) const {
    for (const auto& [k, v] : attrs) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

bool RelHoldsStylesheet(std::string_view rel) {
  while (!rel.empty()) {
    size_t start = 0;
    while (start < rel.size() && IsHtmlSpace(rel[start])) ++start;
    size_t stop = start;
    while (stop < rel.size() && !IsHtmlSpace(rel[stop])) ++stop;
    if (LowerCopy(rel.substr(start, stop - start)) == "stylesheet") return true;
    rel.remove_prefix(stop);
  }
  return false;
}

// Whether a browser fetches a <script>'s src: its type must name JavaScript
// exactly or be "module", and a classic script marked nomodule is skipped.
bool FetchesScript(const Tag& tag) {
  static constexpr std::string_view kJavaScript[] = {"application/ecmascript",
                                                     "application/javascript",
                                                     "application/x-ecmascript",
                                                     "application/x-javascript",
                                                     "text/ecmascript",
                                                     "text/javascript",
                                                     "text/javascript1.0",
                                                     "text/javascript1.1",
                                                     "text/javascript1.2",
                                                     "text/javascript1.3",
                                                     "text/javascript1.4",
                                                     "text/javascript1.5",
                                                     "text/jscript",
                                                     "text/livescript",
                                                     "text/x-ecmascript",
                                                     "text/x-javascript"};
  const std::string* type = tag.Attr("type");
  const std::string* language = tag.Attr("language");
  std::string kind = "text/javascript";
  if (type != nullptr && !type->empty()) {
    kind = LowerCopy(TrimAscii(*type));
  } else if (type == nullptr && language != nullptr && !language->empty()) {
    kind = "text/" + LowerCopy(*language);
  }
  if (kind == "module") return true;
  for (std::string_view js : kJavaScript) {
    if (kind == js) return tag.Attr("nomodule") == nullptr;
  }
  return false;
}

// The URLs of a srcset: each candidate's first word, descriptors skipped.
std::vector<std::string_view> SrcsetUrls(std::string_view set) {
  std::vector<std::string_view> urls;
  size_t i = 0;
  while (i < set.size()) {
    while (i < set.size() && (IsHtmlSpace(set[i]) || set[i] == ',')) ++i;
    const size_t start = i;
    while (i < set.size() && !IsHtmlSpace(set[i])) ++i;
    std::string_view url = set.substr(start, i - start);
    const bool descriptors = !url.ends_with(',');
    while (url.ends_with(',')) url.remove_suffix(1);
    if (!url.empty()) urls.push_back(url);
    for (int parens = 0; descriptors && i < set.size() && (set[i] != ',' || parens > 0); ++i) {
      parens += set[i] == '(' ? 1 : set[i] == ')' ? -1 : 0;
    }
  }
  return urls;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view html) : s_(html) {}

  PageScan Run() {
    while (scan_.refs.size() < kMaxPageRefs) {
      const size_t lt = s_.find('<', i_);
      if (lt == std::string_view::npos || lt + 1 >= s_.size()) break;
      i_ = lt + 1;
      const char c = s_[i_];
      if (c == '!') {
        ++i_;
        if (s_.substr(i_).starts_with("--")) {
          i_ += 2;
          SkipComment();
        } else {
          SkipBogusComment();  // a doctype ends at its first '>' as well
        }
      } else if (c == '?') {
        SkipBogusComment();
      } else if (c == '/') {
        if (!EndTagOpen()) break;
      } else if (IsAlpha(c)) {
        Tag tag;
        if (!ReadTag(tag)) break;
        StartTag(tag);
      }  // else the '<' was text
    }
    return std::move(scan_);
  }

 private:
  // Just past "</": an end tag, "</>" (nothing), or a bogus comment. False
  // when the text ends inside it.
  bool EndTagOpen() {
    if (++i_ >= s_.size()) return false;
    if (s_[i_] == '>') {
      ++i_;
    } else if (!IsAlpha(s_[i_])) {
      SkipBogusComment();
    } else {
      Tag tag;
      tag.end = true;
      if (!ReadTag(tag)) return false;
      if (tag.name == "template" && templates_ > 0) --templates_;
    }
    return true;
  }

  // Just past "<!--": up to "-->" or "--!>", or at once for "<!-->" and
  // "<!--->"; an unclosed comment runs to the end.
  void SkipComment() {
    const std::string_view rest = s_.substr(i_);
    if (rest.starts_with(">")) {
      i_ += 1;
      return;
    }
    if (rest.starts_with("->")) {
      i_ += 2;
      return;
    }
    const size_t close = std::min(rest.find("-->"), rest.find("--!>"));
    i_ =
        close == std::string_view::npos ? s_.size() : i_ + close + (rest[close + 2] == '>' ? 3 : 4);
  }

  void SkipBogusComment() {
    const size_t gt = s_.find('>', i_);
    i_ = gt == std::string_view::npos ? s_.size() : gt + 1;
  }

  // Whether s_ at `at` is "</" + name (any case) and a character that ends a
  // tag name, as the end of raw text must be.
  bool AtEndTag(size_t at, std::string_view name) const {
    const size_t after = at + 2 + name.size();
    if (after >= s_.size() || s_.substr(at, 2) != "</") return false;
    if (LowerCopy(s_.substr(at + 2, name.size())) != name) return false;
    return IsHtmlSpace(s_[after]) || s_[after] == '/' || s_[after] == '>';
  }

  // Reads the end tag at `at` (see AtEndTag), attributes and all.
  void CloseRawText(size_t at) {
    i_ = at + 2;
    Tag tag;
    if (!ReadTag(tag)) i_ = s_.size();
  }

  // The raw text or RCDATA of the element just opened, up to its end tag.
  std::string_view SkipRawText(std::string_view name) {
    const size_t start = i_;
    for (size_t at = s_.find("</", i_); at != std::string_view::npos; at = s_.find("</", at + 1)) {
      if (AtEndTag(at, name)) {
        CloseRawText(at);
        return s_.substr(start, at - start);
      }
    }
    i_ = s_.size();
    return s_.substr(start);
  }

  // The letters at i_, lower case, and i_ past them.
  std::string ReadLetters() {
    std::string word;
    while (i_ < s_.size() && IsAlpha(s_[i_])) word += AsciiLower(s_[i_++]);
    return word;
  }

  // A script's text, with the escapes that "<!--" opens: inside them a
  // "<script" makes "</script>" end only the nested one, until "-->".
  void SkipScriptData() {
    enum { kPlain, kEscaped, kDoubleEscaped } state = kPlain;
    int dashes = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (state != kDoubleEscaped && c == '<' && AtEndTag(i_, "script")) {
        CloseRawText(i_);
        return;
      }
      if (state == kPlain) {
        if (s_.substr(i_).starts_with("<!--")) {
          state = kEscaped;
          dashes = 2;
          i_ += 4;
        } else {
          ++i_;
        }
        continue;
      }
      ++i_;
      if (c == '-') {
        ++dashes;
        continue;
      }
      if (c == '>' && dashes >= 2) state = kPlain;
      dashes = 0;
      if (c != '<') continue;
      const bool closing = state == kDoubleEscaped && i_ < s_.size() && s_[i_] == '/';
      if (closing) ++i_;
      if (closing != (state == kDoubleEscaped)) continue;
      if (ReadLetters() == "script" && i_ < s_.size() &&
          (IsHtmlSpace(s_[i_]) || s_[i_] == '/' || s_[i_] == '>')) {
        state = state == kEscaped ? kDoubleEscaped : kEscaped;
        ++i_;
      }
    }
  }

  // A tag from its name's first letter; false when the text ends inside it,
  // as a browser then drops the tag.
  bool ReadTag(Tag& tag) {
    enum {
      kName,
      kBeforeAttr,
      kAttrName,
      kAfterAttrName,
      kBeforeValue,
      kQuoted,
      kUnquoted,
      kAfterQuoted,
      kSelfClosing
    } state = kName;
    char quote = 0;
    bool pending = false;
    std::string name, value;
    auto end_attr = [&] {
      if (pending && tag.Attr(name) == nullptr)
        tag.attrs.emplace_back(name, DecodeAttribute(value));
      pending = false;
    };
    auto start_attr = [&] {
      end_attr();
      pending = true;
      name.clear();
      value.clear();
    };
    while (i_ < s_.size()) {
      const char c = s_[i_];
      switch (state) {
        case kName:
          if (c == '>') return ++i_, true;
          if (IsHtmlSpace(c))
            state = kBeforeAttr;
          else if (c == '/')
            state = kSelfClosing;
          else
            Append(tag.name, c, true);
          ++i_;
          break;
        case kBeforeAttr:
          if (c == '/' || c == '>') {
            state = kAfterAttrName;
            break;
          }
          if (!IsHtmlSpace(c)) {
            start_attr();
            state = kAttrName;
            if (c != '=') break;  // else "=" starts the name
            name += c;
          }
          ++i_;
          break;
        case kAttrName:
          if (IsHtmlSpace(c) || c == '/' || c == '>') {
            state = kAfterAttrName;
            break;
          }
          if (c == '=')
            state = kBeforeValue;
          else
            Append(name, c, true);
          ++i_;
          break;
        case kAfterAttrName:
          if (c == '>') return end_attr(), ++i_, true;
          if (c == '=')
            state = kBeforeValue;
          else if (c == '/')
            end_attr(), state = kSelfClosing;
          else if (!IsHtmlSpace(c)) {
            start_attr();
            state = kAttrName;
            break;
          }
          ++i_;
          break;
        case kBeforeValue:
          if (c == '>') return end_attr(), ++i_, true;
          if (c == '"' || c == '\'') {
            quote = c;
            state = kQuoted;
          } else if (!IsHtmlSpace(c)) {
            state = kUnquoted;
            break;
          }
          ++i_;
          break;
        case kQuoted:
          if (c == quote)
            end_attr(), state = kAfterQuoted;
          else
            Append(value, c, false);
          ++i_;
          break;
        case kUnquoted:
          if (c == '>') return end_attr(), ++i_, true;
          if (IsHtmlSpace(c))
            end_attr(), state = kBeforeAttr;
          else
            Append(value, c, false);
          ++i_;
          break;
        case kAfterQuoted:
        case kSelfClosing:
          if (c == '>') return ++i_, true;
          if (state == kAfterQuoted && (IsHtmlSpace(c) || c == '/')) {
            state = c == '/' ? kSelfClosing : kBeforeAttr;
            ++i_;
          } else {
            state = kBeforeAttr;  // the character starts the next attribute
          }
          break;
      }
    }
    return false;
  }

  void StartTag(const Tag& tag) {
    if (templates_ == 0) Take(tag);
    const std::string& n = tag.name;
    if (n == "template") {
      ++templates_;
    } else if (n == "script") {
      SkipScriptData();
    } else if (n == "style") {
      const std::string_view css = SkipRawText(n);
      if (templates_ == 0) AddStyle(css, true);
    } else if (n == "textarea" || n == "title" || n == "xmp" || n == "iframe" || n == "noembed" ||
               n == "noframes" || n == "noscript") {
      SkipRawText(n);
    } else if (n == "plaintext") {
      i_ = s_.size();
    }
  }

  // What the start tag loads, outside a template.
  void Take(const Tag& tag) {
    const std::string& n = tag.name;
    const std::string* src = tag.Attr("src");
    if (n == "base") {
      const std::string* href = tag.Attr("href");
      if (href != nullptr && !has_base_) {
        has_base_ = true;
        base_ = StripUrlWhitespace(*href);
        scan_.base = base_;
      }
    } else if (n == "script" && src != nullptr && FetchesScript(tag)) {
      Add(PageRef::Kind::kScript, *src);
    } else if (n == "link") {
      const std::string* rel = tag.Attr("rel");
      const std::string* href = tag.Attr("href");
      if (rel != nullptr && href != nullptr && RelHoldsStylesheet(*rel)) {
        Add(PageRef::Kind::kStylesheet, *href);
      }
    } else if (n == "img") {
      if (src != nullptr) Add(PageRef::Kind::kImage, *src);
      if (const std::string* set = tag.Attr("srcset")) {
        for (std::string_view url : SrcsetUrls(*set)) Add(PageRef::Kind::kImage, url);
      }
    }
    if (const std::string* style = tag.Attr("style")) AddStyle(*style, false);
  }

  void AddStyle(std::string_view css, bool imports) {
    for (const PageRef& ref : ScanStyleSheet(css, imports)) Add(ref.kind, ref.url);
  }

  void Add(PageRef::Kind kind, std::string_view url) {
    std::string clean = StripUrlWhitespace(url);
    if (clean.empty() || scan_.refs.size() >= kMaxPageRefs) return;
    scan_.refs.push_back({kind, std::move(clean), base_});
  }

  std::string_view s_;
  size_t i_ = 0;
  PageScan scan_;
  bool has_base_ = false;
  std::string base_;
  int templates_ = 0;  // open <template> elements, whose content is inert
};

}  // namespace

PageScan ScanPage(std::string_view html) { return Tokenizer(html).Run(); }

}  // namespace vt::theme
