// The ANSI code page (Windows-1252) of project files, and Unicode case folding.
#pragma once

#include <string>
#include <string_view>

namespace kav {

// UTF-8 to Windows-1252; characters the code page cannot hold become "?".
std::string ToAnsi(std::string_view utf8);
// Windows-1252 bytes to UTF-8. The five bytes the code page leaves unassigned map to the C1
// controls of the same value, as Windows does, so every byte survives a round trip.
std::string FromAnsi(std::string_view ansi);
// FromAnsi(ansi) appended to `out`, which keeps what it had and its room.
void AppendFromAnsi(std::string& out, std::string_view ansi);

// The offset of the first byte of `text` that starts no valid UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF included); npos for valid UTF-8.
size_t FirstNonUtf8(std::string_view text);
// Text read from a project (a database value, a name in a file) as UTF-8: valid UTF-8 stays as it
// is, anything else was written in the project files' code page and is decoded from it.
std::string DecodeText(std::string_view text);

// Case. Names and text that people write (tables, fields, registry keys, files, values) are
// compared under full Unicode case folding; text of ASCII alone takes a shortcut past ICU, which
// gives the same answer since folding changes no ASCII character but A-Z (a non-ASCII character
// may fold to ASCII, though: the Kelvin sign to k, so the shortcut needs both sides in ASCII).
// Words that a format defines in ASCII (keywords, type names, name prefixes) are compared with
// A-Z matched to a-z and every other byte as it is.

bool IsAscii(std::string_view s);
char AsciiLower(char c);
char AsciiUpper(char c);
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);
bool StartsWithAsciiNoCase(std::string_view s, std::string_view prefix);
bool ContainsAsciiNoCase(std::string_view haystack, std::string_view needle);

// Full Unicode case folding of UTF-8 text (an invalid sequence becomes U+FFFD).
std::string FoldCase(std::string_view utf8);
// The code points of FoldCase(utf8).
std::u32string FoldCaseToCodePoints(std::string_view utf8);
// The order of two texts under full case folding (<0, 0, >0): their folds compared byte by byte.
int CompareNoCase(std::string_view a, std::string_view b);
// Equality under full case folding.
bool EqualsNoCase(std::string_view a, std::string_view b);
// The same for two Windows-1252 byte strings.
bool EqualsNoCaseAnsi(std::string_view a, std::string_view b);
// Lower-cases UTF-8 text (full Unicode, locale-independent).
std::string ToLower(std::string_view utf8);

}  // namespace kav
