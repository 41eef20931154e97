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

// Full Unicode case folding of UTF-8 text (invalid sequences pass through unchanged).
std::string FoldCase(std::string_view utf8);
// Equality without regard to case, full Unicode folding.
bool EqualsNoCase(std::string_view a, std::string_view b);
// The same for two Windows-1252 byte strings.
bool EqualsNoCaseAnsi(std::string_view a, std::string_view b);
// Lower-cases UTF-8 text (full Unicode, locale-independent).
std::string ToLower(std::string_view utf8);

}  // namespace kav
