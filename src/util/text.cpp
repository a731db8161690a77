/*
 * Formats, decodes, escapes, measures and trims UTF-8 text. The walks that go rune by rune advance
 * by the size DecodeRune returns, which is at least 1, so they end even on invalid input. Quote,
 * QuoteRune and EscapeControls share AppendEscaped for the spelling of an escape; Quote passes it
 * every rune, EscapeControls only the control runes. The two padding functions differ only in how
 * they count what s already takes.
 */
#include "util/text.h"

#include <stdarg.h>
#include <stdio.h>

#include <utility>

namespace vt {

// Measures with a first vsnprintf, then formats into a string of that size. Each pass consumes a
// va_list, hence the copy. A format error, where n is negative, gives an empty string.
std::string VSprintf(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The extra byte is for the terminator vsnprintf writes; the second resize drops it.
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  return out;
}

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VSprintf(format, args);
  va_end(args);
  return out;
}

// i must be below s.size(), as the lead byte is read unchecked. For E4 B8 BB, r goes from 0x4 to
// 0x138 to 0x4E3B, and the size is 3.
Rune DecodeRune(std::string_view s, size_t i) {
  constexpr Rune kBad{0xFFFD, 1};
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t n;
  uint32_t r;
  uint32_t min;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (i + n > s.size()) return kBad;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return kBad;
    r = (r << 6) | (b(k) & 0x3F);
  }
  // min rejects overlong forms such as E0 80 80, which would decode to 0. The other tests reject
  // surrogates and values past U+10FFFF, such as the 0x110000 of F4 90 80 80.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBad;
  return {r, n};
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).size) ++count;
  return count;
}

void AppendRune(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

namespace {

// Characters shown as escapes: controls, separators other than the ASCII
// space, format characters, private use and non-characters.
bool IsPrintable(uint32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD || r == 0x1680 || r == 0x180E || r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0x0600 && r <= 0x0605) return false;
  if (r == 0x061C || r == 0x06DD || r == 0x070F) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // The last two code points of each plane, such as U+1FFFE and U+1FFFF, are non-characters; the
  // mask matches both at once.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  if (r >= 0xF0000) return false;
  return true;
}

void AppendEscaped(std::string& out, uint32_t r, size_t size, std::string_view raw, char quote) {
  static const char kHex[] = "0123456789abcdef";
  // Size 1 marks a byte that failed to decode, so FF comes out as \xff. A real U+FFFD in the text
  // has size 3 and is kept as printable.
  if (r == 0xFFFD && size == 1 && static_cast<unsigned char>(raw[0]) >= 0x80) {
    unsigned char c = static_cast<unsigned char>(raw[0]);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
    return;
  }
  if (r == static_cast<uint32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrintable(r)) {
    out.append(raw.substr(0, size));
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (r < 0x80) {
    out += "\\x";
    out += kHex[r >> 4];
    out += kHex[r & 15];
  } else if (r < 0x10000) {
    out += "\\u";
    // Shifts of 12, 8, 4 and 0 give four digits: 0x202E becomes 202e.
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 15];
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 15];
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    AppendEscaped(out, r.value, r.size, s.substr(i), '"');
    i += r.size;
  }
  out += '"';
  return out;
}

std::string QuoteRune(uint32_t r) {
  // AppendEscaped copies printable runes from their UTF-8 bytes, so r is encoded first. U+FFFD
  // takes three bytes here and is not mistaken for a stray byte.
  std::string raw;
  AppendRune(raw, r);
  std::string out = "'";
  AppendEscaped(out, r, raw.size(), raw, '\'');
  out += '\'';
  return out;
}

bool IsControlRune(uint32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x200E || r == 0x200F ||
         (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

bool HasControlRune(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (IsControlRune(r.value)) return true;
    i += r.size;
  }
  return false;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  // Going byte by byte is enough: in UTF-8 these five characters never occur inside a multi-byte
  // sequence.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    // A stray byte decodes as U+FFFD, which is no control, so it is copied unchanged. The quote
    // argument has no effect, since neither it nor a backslash is a control.
    if (IsControlRune(r.value)) {
      AppendEscaped(out, r.value, r.size, s.substr(i), '"');
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

namespace {

// s and the spaces that take it from `have` to `width`; never cut.
std::string Padded(std::string_view s, size_t have, size_t width) {
  std::string out(s);
  // The subtraction is unsigned, so without the test a longer s would ask for a huge run of
  // spaces.
  if (have < width) out.append(width - have, ' ');
  return out;
}

bool IsWideRune(uint32_t r) {
  static constexpr std::pair<uint32_t, uint32_t> kWide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
  };
  for (const auto& [first, last] : kWide) {
    if (r >= first && r <= last) return true;
  }
  return false;
}

}  // namespace

size_t DisplayWidth(std::string_view s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    width += IsWideRune(r.value) ? 2 : 1;
    i += r.size;
  }
  return width;
}

std::string PadRight(std::string_view s, size_t width) { return Padded(s, RuneCount(s), width); }

std::string PadColumns(std::string_view s, size_t width) {
  return Padded(s, DisplayWidth(s), width);
}

bool IsSpaceRune(uint32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
  }
  return r >= 0x2000 && r <= 0x200A;
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    Rune r = DecodeRune(s, begin);
    if (!IsSpaceRune(r.value)) break;
    begin += r.size;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last rune.
    size_t start = end - 1;
    // Goes back over at most three continuation bytes, the most that can follow a lead byte.
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    Rune r = DecodeRune(s, start);
    // The decoded rune must finish exactly at end. For "a" followed by a lone 0x80, start lands on
    // "a" with size 1, one short of end, so the last byte is judged alone and, being no space,
    // stops the trim.
    if (start + r.size != end) {
      start = end - 1;
      r = {0xFFFD, 1};
    }
    if (!IsSpaceRune(r.value)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace vt
