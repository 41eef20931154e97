/*
 * Turns the stored form of Jet column values into text or doubles, and no call leaves state for
 * the next. Text takes one of two routes: Jet 4 bytes and ICU-converted code pages become UTF-16
 * units that are then re-encoded as UTF-8, while Windows-1252 goes byte by byte through a small
 * table. Dates are split into a whole day and milliseconds before the calendar arithmetic, so
 * rounding is settled first. Currency and Numeric stay in integer arithmetic, which keeps every
 * decimal exact. The fixed-width readers index their bytes without a size check, so callers must
 * pass the full width.
 */
#include "jet/jet_values.h"

#include <unicode/ucnv.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kav::jet {
namespace {

// Days from 0000-03-01 of the proleptic Gregorian calendar to `days` after 1970-01-01, as a
// civil date (the usual era arithmetic: eras of 400 years, 146097 days).
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  // Moves the origin to 0000-03-01. Day 0 becomes 719468, which is era 4, day 135080 of the era,
  // year 369 of it and day 306 of a year starting in March: 1970-01-01.
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to get the floor; of_era
  // then stays within 0..146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t of_era = days - era * 146097;
  const int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Counting months from March puts the leap day at the end of the year, so one formula fits the
  // month lengths. January and February come out as 10 and 11 and belong to the next civil year,
  // hence the +1 below.
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

// Expects a code point that is no surrogate; Utf16ToUtf8 replaces lone ones before calling. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// UTF-16 units to UTF-8; a surrogate without its partner cannot be UTF-8 and becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
        units[i + 1] < 0xe000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment skips the
      // second half, which would otherwise be read again as a lone surrogate.
      c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Windows-1252's 0x80..0x9f; 0 marks the five bytes it leaves unassigned.
constexpr uint16_t kCp1252High[32] = {
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};

}  // namespace

std::optional<std::string> DateText(double days) {
  // The finite test and the bound come before the conversions to integer below, which are
  // undefined for values out of range.
  if (!std::isfinite(days) || std::fabs(days) > 365.25 * 1000000) return std::nullopt;
  double whole = std::trunc(days);
  // The fraction's size is taken without its sign, because time runs forward within a negative day
  // too: -1.25 is day -1 plus 0.25 of a day, 06:00 on 1899-12-29.
  int64_t ms = std::llround(std::fabs(days - whole) * 86400000.0);
  if (ms >= 86400000) {
    // Rounded up to the next midnight, forward in time also before 1899-12-30.
    whole += 1;
    ms -= 86400000;
  }
  int64_t year = 0;
  int month = 0;
  int day = 0;
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, the origin CivilFromDays expects.
  CivilFromDays(static_cast<int64_t>(whole) - 25569, year, month, day);
  const int64_t seconds = ms / 1000;
  char text[64];
  int n = std::snprintf(
      text, sizeof text, "%04lld-%02d-%02d %02lld:%02lld:%02lld", static_cast<long long>(year),
      month, day, static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
      static_cast<long long>(seconds % 60));
  if (ms % 1000 != 0) {
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%03lld",
                  static_cast<long long>(ms % 1000));
  }
  return std::string(text);
}

std::string GuidText(std::string_view b) {
  // Output position to stored byte: the 4-byte group and the two 2-byte groups are reversed, the
  // last eight bytes keep their order.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(b[kOrder[i]]));
    out += hex;
  }
  return out + "}";
}

std::string CurrencyText(int64_t v) {
  // Negating as unsigned is defined even for INT64_MIN, whose magnitude does not fit int64_t. The
  // sign is printed separately, since -1 has a whole part of 0 and would otherwise lose it in
  // "-0.0001".
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%04llu", v < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 10000),
                static_cast<unsigned long long>(magnitude % 10000));
  return text;
}

std::string NumericText(std::string_view b, int scale) {
  // The 128-bit magnitude as four 32-bit words, most significant first, divided by ten word by
  // word (no 128-bit integers on every target).
  uint32_t words[4];
  for (int word = 0; word < 4; ++word) {
    uint32_t w = 0;
    // Byte 0 is the sign, so word n starts at 1 + 4n; its highest byte is at offset 3 and is
    // shifted in first.
    for (int i = 3; i >= 0; --i) w = (w << 8) | static_cast<unsigned char>(b[1 + word * 4 + i]);
    words[word] = w;
  }
  const auto is_zero = [&] { return (words[0] | words[1] | words[2] | words[3]) == 0; };
  std::string digits;
  // Each pass divides the whole magnitude by ten and yields its lowest digit, which goes in front.
  // The remainder is below 10, so every partial quotient fits 32 bits. Testing at the end gives a
  // zero magnitude its single "0".
  do {
    uint64_t remainder = 0;
    for (uint32_t& w : words) {
      const uint64_t part = (remainder << 32) | w;
      w = static_cast<uint32_t>(part / 10);
      remainder = part % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(remainder)));
  } while (!is_zero());
  if (scale > 0) {
    const auto s = static_cast<size_t>(scale);
    // Pads so that a digit remains before the point: 12345 at scale 6 becomes "0012345", then
    // "0.012345".
    if (digits.size() <= s) digits.insert(0, s + 1 - digits.size(), '0');
    digits.insert(digits.size() - s, ".");
  }
  const bool negative = (static_cast<unsigned char>(b[0]) & 0x80) != 0;
  return negative ? "-" + digits : digits;
}

std::string Jet4Text(std::string_view b) {
  std::u16string units;
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xff &&
      static_cast<unsigned char>(b[1]) == 0xfe) {
    bool single = true;
    size_t i = 2;
    while (i < b.size()) {
      // The switch byte is consumed and adds no character. After the marker, 61 00 1C 04 00 62
      // reads as "a", U+041C, "b".
      if (b[i] == 0) {
        single = !single;
        ++i;
      } else if (single) {
        units += static_cast<char16_t>(static_cast<unsigned char>(b[i]));
        ++i;
      } else {
        // A lone byte left in two-byte mode cannot form a character and ends the text; the
        // uncompressed loop below likewise ignores an odd last byte.
        if (i + 1 >= b.size()) break;
        units += static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                       (static_cast<unsigned char>(b[i + 1]) << 8));
        i += 2;
      }
    }
  } else {
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
      units += static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                     (static_cast<unsigned char>(b[i + 1]) << 8));
    }
  }
  return Utf16ToUtf8(units);
}

std::optional<std::string> CodePageText(std::string_view bytes, int code_page) {
  // Code page 0 is read as Windows-1252. This path does not need ICU and cannot fail.
  if (code_page == 1252 || code_page == 0) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      uint32_t u = c;
      // For an unassigned byte the table holds 0, so u keeps the byte's own value: 0x81 becomes
      // U+0081.
      if (c >= 0x80 && c < 0xa0 && kCp1252High[c - 0x80] != 0) u = kCp1252High[c - 0x80];
      AppendUtf8(out, u);
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::string name = "windows-" + std::to_string(code_page);
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name.c_str(), &status),
                                                          ucnv_close);
  if (U_FAILURE(status)) {
    // ICU functions do nothing when handed a failed status, so it must be cleared before the
    // second name is tried.
    status = U_ZERO_ERROR;
    conv.reset(ucnv_open(("cp" + std::to_string(code_page)).c_str(), &status));
  }
  if (U_FAILURE(status) || !conv) return std::nullopt;
  // Room for two UTF-16 units per byte plus a little more. A result that still did not fit would
  // set a failure status and return nullopt, not cut text.
  std::u16string units(bytes.size() * 2 + 2, u'\0');
  const int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<size_t>(n));
  return Utf16ToUtf8(units);
}

// The IEEE value whose little-endian bits are `b`.
template <typename Float, typename Bits>
double FromBits(std::string_view b) {
  Bits bits = 0;
  // Assembling from the last byte down makes the result independent of the host's byte order: 00
  // 00 80 3F gives 0x3F800000, which is 1.0f. Float and Bits must have the same size for the copy
  // below.
  for (size_t i = sizeof(Bits); i-- > 0;) bits = (bits << 8) | static_cast<unsigned char>(b[i]);
  Float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

double SingleValue(std::string_view b) { return FromBits<float, uint32_t>(b); }
double DoubleValue(std::string_view b) { return FromBits<double, uint64_t>(b); }

}  // namespace kav::jet
