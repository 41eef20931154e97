// Jet's stored values in the forms of the project database: pure functions from the bytes of a
// column to the text or number the SQLite form keeps. Each keeps everything the Jet value holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kav::jet {

// Date/Time, a double of days since 1899-12-30 whose fraction is the time of day, counted
// forward also for negative days: "YYYY-MM-DD HH:MM:SS", with ".fff" when the value has
// milliseconds (rounded to the millisecond, Jet's finest). nullopt for a value no calendar holds
// (not finite, or beyond year 999999 either way).
std::optional<std::string> DateText(double days);

// A GUID's 16 bytes in the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case;
// the first three groups are stored little-endian).
std::string GuidText(std::string_view bytes);

// Currency, a count of ten-thousandths, as exact decimal text with four decimals ("-12.3400").
std::string CurrencyText(int64_t ten_thousandths);

// A fixed-point Numeric (Jet 4): a sign byte (0x80 negative) and a 128-bit magnitude as four
// little-endian 32-bit words, the most significant first; `scale` decimals. Exact decimal text.
std::string NumericText(std::string_view bytes17, int scale);

// Jet 4 text: UTF-16LE, or, when it begins FF FE, "compressed": single bytes (the low byte of a
// character whose high byte is 0) until a 0 byte switches to two-byte characters and the next 0
// back. Returns UTF-8; characters outside the Basic Multilingual Plane (surrogate pairs) kept.
std::string Jet4Text(std::string_view bytes);

// Jet 3 text in the file's code page as UTF-8. Windows-1252 maps its five unassigned bytes to
// the C1 controls of the same number, as Windows does, so every byte reads back; other code
// pages go through ICU (bytes it cannot map become U+FFFD). Returns nullopt for a code page ICU
// does not know.
std::optional<std::string> CodePageText(std::string_view bytes, int code_page);

// The IEEE bits of a stored Single or Double, as a double (a Single widens exactly).
double SingleValue(std::string_view bytes4);
double DoubleValue(std::string_view bytes8);

}  // namespace kav::jet
