/*
 * Converts between UTF-8 and Windows-1252 and compares text without regard to case. Most of the
 * case functions first test for pure ASCII and then work byte by byte; other text goes through
 * ICU's case folding, which gives the same result for ASCII, so the shortcut changes only the
 * cost. The functions with Ascii in their names fold A to Z alone and leave other bytes as they
 * are. Text of uncertain encoding enters through DecodeText, which picks one encoding for the
 * whole string.
 */
#include "locale/code_page.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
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

// Expects c to be non-negative: a negative value would pass the first test, so ToAnsi filters out
// decoding errors beforehand. U+20AC is found at index 0 and gives 0x80; a character the code page
// lacks gives '?'.
char EncodeAnsi(UChar32 c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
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
    // Advances i past one character, or past an ill-formed sequence, for which c is negative and a
    // single '?' is written.
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? '?' : EncodeAnsi(c));
  }
  return out;
}

std::string FromAnsi(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 8);
  AppendFromAnsi(out, ansi);
  return out;
}

// Adds to what out already holds. Pure ASCII is the same in both encodings and is copied in one
// piece.
void AppendFromAnsi(std::string& out, std::string_view ansi) {
  if (IsAscii(ansi)) {
    out.append(ansi);
    return;
  }
  for (unsigned char b : ansi) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      AppendUtf8(out, static_cast<UChar32>(DecodeAnsi(b)));
    }
  }
}

size_t FirstNonUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    // U8_NEXT moves i even on an error, so the start is kept to report where the bad sequence
    // begins: "ab" followed by a lone E4 gives 2.
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return static_cast<size_t>(start);
  }
  return std::string_view::npos;
}

// The choice covers the whole text: one ill-formed sequence makes every byte count as
// Windows-1252, so a valid C3 A4 elsewhere in it then reads as two characters.
std::string DecodeText(std::string_view text) {
  if (FirstNonUtf8(text) == std::string_view::npos) return std::string(text);
  return FromAnsi(text);
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWithAsciiNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsAsciiNoCase(s.substr(0, prefix.size()), prefix);
}

// An empty needle is found in every haystack, an empty one included, because the loop runs at
// least once and compares two empty pieces.
bool ContainsAsciiNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (EqualsAsciiNoCase(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

std::string FoldCase(std::string_view utf8) {
  std::string out;
  if (IsAscii(utf8)) {
    out.resize(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) out[i] = AsciiLower(utf8[i]);
    return out;
  }
  // Full folding can change the length, as "ß" becomes "ss", so offsets in the result need not
  // match those in the input. Ill-formed bytes become U+FFFD on the way in.
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .foldCase(U_FOLD_CASE_DEFAULT)
      .toUTF8String(out);
  return out;
}

std::u32string FoldCaseToCodePoints(std::string_view utf8) {
  std::u32string out;
  if (IsAscii(utf8)) {
    out.resize(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) out[i] = static_cast<char32_t>(AsciiLower(utf8[i]));
    return out;
  }
  icu::UnicodeString folded =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
          .foldCase(U_FOLD_CASE_DEFAULT);
  out.reserve(static_cast<size_t>(folded.length()));
  // Steps by code point, since a character outside the Basic Multilingual Plane takes two UTF-16
  // units and must give one element.
  for (int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1)) {
    out.push_back(static_cast<char32_t>(folded.char32At(i)));
  }
  return out;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      // Compared as unsigned, the order std::string::compare uses on the folded text below, so
      // both paths sort alike.
      const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
      const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
      if (x != y) return x < y ? -1 : 1;
    }
    // With equal beginnings the shorter string sorts first: "ab" comes before "ABC".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  const int c = FoldCase(a).compare(FoldCase(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // The length shortcut in EqualsAsciiNoCase holds for ASCII alone; folded text of different byte
  // lengths can still be equal, as "ß" and "SS" are.
  if (IsAscii(a) && IsAscii(b)) return EqualsAsciiNoCase(a, b);
  return FoldCase(a) == FoldCase(b);
}

bool EqualsNoCaseAnsi(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Windows-1252 is ASCII below 0x80.
  if (IsAscii(a) && IsAscii(b)) return EqualsAsciiNoCase(a, b);
  // Both sides are decoded first, because folding expects UTF-8: the single bytes C4 and E4 become
  // "Ä" and "ä" and compare equal.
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
