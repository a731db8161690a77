// Text helpers for the system's messages and columns: printf-style
// formatting, the double-quoted escaped form of %q, padding counted in Unicode
// code points or in terminal columns, and white-space trimming. All functions
// are pure.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VSprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Decodes one UTF-8 code point at s[i]. An invalid or truncated sequence
// decodes as U+FFFD of size 1, so every byte belongs to exactly one rune.
struct Rune {
  uint32_t value;
  size_t size;
};
Rune DecodeRune(std::string_view s, size_t i);
size_t RuneCount(std::string_view s);
void AppendRune(std::string& out, uint32_t r);

// The double-quoted form of s with escapes: \" \\ \n \t and friends, other
// control and non-printing characters as \x.. or \u...., bytes that are not
// UTF-8 as \x..; printable non-ASCII text (Chinese, say) is kept as it is.
std::string Quote(std::string_view s);
// The single-quoted form of one character, as in '6' or '\x00'.
std::string QuoteRune(uint32_t r);

// Control characters that have no place in a name or a log line: C0
// controls, DEL, C1 controls, and the Unicode bidirectional marks,
// embeddings, overrides and isolates (U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069), which can make a name read as another.
bool IsControlRune(uint32_t r);
bool HasControlRune(std::string_view s);
// s with each such control character written as its escape ("\n", "\x00",
// "\u202e"), so that text from outside can never start a line of its own;
// everything else is kept as it is.
std::string EscapeControls(std::string_view s);

// "&", "<", ">", '"' and "'" as character references, for text put into
// HTML.
std::string HtmlEscape(std::string_view s);

// s followed by spaces up to `width` code points; never cut.
std::string PadRight(std::string_view s, size_t width);

// The columns a terminal gives s: two for each East Asian wide or fullwidth
// code point (CJK ideographs and punctuation, kana, Hangul, fullwidth
// forms), one for any other.
size_t DisplayWidth(std::string_view s);
// s followed by spaces up to `width` columns of DisplayWidth; never cut.
std::string PadColumns(std::string_view s, size_t width);

// ASCII letter case and white space as HTML and CSS read them (space, tab,
// LF, CR, FF), whatever the locale.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// s without the Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);
bool IsSpaceRune(uint32_t r);

}  // namespace vt
