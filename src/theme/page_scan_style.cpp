// The style sheet part of the page scan: as much of a CSS tokenizer as tells
// a url() or an @import from the same letters inside a comment, a string or a
// longer name.
#include <cstdint>

#include "theme/page_scan.h"
#include "util/text.h"

namespace vt::theme {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A name's characters: letters, digits, '-', '_', non-ASCII, and escapes.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool EqualsNoCase(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32 : s[i]) != lower[i]) return false;
  }
  return true;
}

class StyleScanner {
 public:
  StyleScanner(std::string_view css, bool imports) : s_(css), imports_(imports) {}

  std::vector<PageRef> Run() {
    while (i_ < s_.size() && refs_.size() < kMaxPageRefs) {
      const char c = s_[i_];
      if (c == '/' && s_.substr(i_).starts_with("/*")) {
        const size_t close = s_.find("*/", i_ + 2);
        i_ = close == std::string_view::npos ? s_.size() : close + 2;
      } else if (c == '"' || c == '\'') {
        std::string text;
        if (ReadString(text) && import_next_) Add(PageRef::Kind::kStyleImport, text);
        import_next_ = false;
      } else if (c == '@') {
        ++i_;
        const std::string word = ReadName();
        import_next_ = imports_ && !rules_ && EqualsNoCase(word, "import");
        // @charset and @layer statements may stand before an @import.
        if (!import_next_ && !EqualsNoCase(word, "charset") && !EqualsNoCase(word, "layer")) {
          rules_ = true;
        }
      } else if (IsNameChar(c) || c == '\\') {
        const std::string word = ReadName();
        if (EqualsNoCase(word, "url") && i_ < s_.size() && s_[i_] == '(') {
          ++i_;
          std::string url;
          if (ReadUrl(url)) {
            Add(import_next_ ? PageRef::Kind::kStyleImport : PageRef::Kind::kStyleUrl, url);
          }
        }
        import_next_ = false;
      } else {
        if (c == '{') rules_ = true;
        if (c == '{' || c == ';') import_next_ = false;
        ++i_;
      }
    }
    return std::move(refs_);
  }

 private:
  // The escape after a backslash at i_ - 1, into out.
  void ReadEscape(std::string& out) {
    if (i_ >= s_.size()) return;
    if (!IsHex(s_[i_])) {
      out += s_[i_++];
      return;
    }
    uint32_t value = 0;
    for (int n = 0; n < 6 && i_ < s_.size() && IsHex(s_[i_]); ++n, ++i_) {
      const char c = static_cast<char>(s_[i_] | 0x20);
      value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (i_ < s_.size() && IsHtmlSpace(s_[i_])) ++i_;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    AppendRune(out, value);
  }

  std::string ReadName() {
    std::string name;
    while (i_ < s_.size()) {
      if (s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') {
        i_ += 1;
        ReadEscape(name);
      } else if (IsNameChar(s_[i_])) {
        name += s_[i_++];
      } else {
        break;
      }
    }
    if (name.empty() && i_ < s_.size()) ++i_;  // a lone backslash
    return name;
  }

  // The string whose quote is at i_; false for one a newline cuts.
  bool ReadString(std::string& out) {
    const char quote = s_[i_++];
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == quote) return true;
      if (c == '\n') return false;
      if (c != '\\') {
        out += c;
      } else if (i_ < s_.size() && s_[i_] == '\n') {
        ++i_;  // a line continued
      } else {
        ReadEscape(out);
      }
    }
    return true;
  }

  // A url( argument from just past the parenthesis: a string, or the bare
  // text up to ")". False for one a browser would not take.
  bool ReadUrl(std::string& out) {
    while (i_ < s_.size() && IsHtmlSpace(s_[i_])) ++i_;
    bool ok = true;
    if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
      ok = ReadString(out);
    } else {
      while (i_ < s_.size() && s_[i_] != ')' && !IsHtmlSpace(s_[i_])) {
        const char c = s_[i_++];
        if (c == '\\') {
          ReadEscape(out);
        } else {
          ok = ok && c != '"' && c != '\'' && c != '(';
          out += c;
        }
      }
    }
    while (i_ < s_.size() && IsHtmlSpace(s_[i_])) ++i_;
    if (i_ >= s_.size() || s_[i_] != ')') {
      ok = ok && i_ >= s_.size();  // the sheet's end closes it
      while (i_ < s_.size() && s_[i_] != ')') ++i_;
    }
    if (i_ < s_.size()) ++i_;
    return ok;
  }

  void Add(PageRef::Kind kind, std::string_view url) {
    std::string clean = StripUrlWhitespace(url);
    if (!clean.empty()) refs_.push_back({kind, std::move(clean), {}});
  }

  std::string_view s_;
  size_t i_ = 0;
  bool imports_;
  bool rules_ = false;        // a rule has begun: an @import no longer counts
  bool import_next_ = false;  // just after "@import"
  std::vector<PageRef> refs_;
};

}  // namespace

std::vector<PageRef> ScanStyleSheet(std::string_view css, bool imports) {
  return StyleScanner(css, imports).Run();
}

}  // namespace vt::theme
