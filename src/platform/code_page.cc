/*
 * Converts text between UTF-8 and Windows-1252 and folds, compares and lower-cases it through ICU.
 * Both directions of the conversion share one table for bytes 0x80 to 0x9F; outside that block a
 * byte equals its code point. The equality functions try identical bytes first, then a plain ASCII
 * comparison, and fold only when a side holds other characters.
 */
#include "platform/code_page.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

namespace kav {
namespace {

// Bytes 0x80..0x9F of Windows-1252; the unassigned ones stand for the C1 control of their value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t DecodeAnsi(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) return kHighControls[b - 0x80];
  return b;
}

// Expects a valid code point: a negative value would pass the first test, so ToAnsi filters out
// decoding errors beforehand.
char EncodeAnsi(UChar32 c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  // The index gives the byte: U+20AC sits at 0 and becomes 0x80, while U+0081 sits at 1 and
  // becomes 0x81 again.
  for (size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Full case folding changes no ASCII character but A-Z, so two ASCII texts compare letter by
// letter; a non-ASCII character may fold to ASCII (the Kelvin sign to k) and takes ICU.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<size_t>(len));
}

}  // namespace

std::string ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(utf8.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past an ill-formed sequence too and sets c negative, so the loop ends and
    // the sequence leaves a "?".
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? '?' : EncodeAnsi(c));
  }
  return out;
}

std::string FromAnsi(std::string_view ansi) {
  std::string out;
  // Only an estimate, since a byte from 0x80 up takes two or three bytes in UTF-8; the string
  // grows if needed.
  out.reserve(ansi.size() + ansi.size() / 8);
  for (unsigned char b : ansi) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      AppendUtf8(out, static_cast<UChar32>(DecodeAnsi(b)));
    }
  }
  return out;
}

std::string FoldCase(std::string_view utf8) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .foldCase(U_FOLD_CASE_DEFAULT)
      .toUTF8String(out);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Both sides must be ASCII, because the shortcut rejects unequal lengths: "K" has one byte and
  // the Kelvin sign three, yet they fold alike.
  if (IsAscii(a) && IsAscii(b)) return EqualsAsciiNoCase(a, b);
  return FoldCase(a) == FoldCase(b);
}

bool EqualsNoCaseAnsi(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Windows-1252 is ASCII below 0x80.
  if (IsAscii(a) && IsAscii(b)) return EqualsAsciiNoCase(a, b);
  // Folding expects UTF-8, so the bytes are decoded first: 0xC4 and 0xE4 become Ä and ä, which
  // then match.
  return FoldCase(FromAnsi(a)) == FoldCase(FromAnsi(b));
}

std::string ToLower(std::string_view utf8) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace kav
