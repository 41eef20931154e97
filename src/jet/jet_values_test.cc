/*
 * Checks the Jet value conversions against literal expected results, mostly in tables of input and
 * text. The cases sit where the conversions change course: days before the epoch, rounding across
 * midnight, the extremes of int64_t, word order in Numeric, mode switches in compressed text and
 * unassigned code page bytes.
 */
#include "jet/jet_values.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kav::jet {
namespace {

// Copies the host's own layout of the double, which matches what DoubleValue reads on a
// little-endian machine.
std::string Le(double d) {
  std::string b(8, '\0');
  std::memcpy(b.data(), &d, 8);
  return b;
}

TEST(JetValues, DatesFromTheirDays) {
  const struct {
    double days;
    const char* text;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00"},
      {1.0, "1899-12-31 00:00:00"},
      {2.5, "1900-01-01 12:00:00"},
      // Before 1899-12-30 the fraction still counts forward from the day's start.
      {-1.25, "1899-12-29 06:00:00"},
      {-0.5, "1899-12-30 12:00:00"},
      {-657434.0, "0100-01-01 00:00:00"},
      {2958465.999988426, "9999-12-31 23:59:59"},
      {1000000.0, "4637-11-26 00:00:00"},
      {1000000.5, "4637-11-26 12:00:00"},
      {45000.0 + 1.5 / 86400, "2023-03-15 00:00:01.500"},
      {45000.0 + 0.123 / 86400, "2023-03-15 00:00:00.123"},
      // A fraction that rounds to the next midnight is that day.
      {45000.99999999999, "2023-03-16 00:00:00"},
  };
  for (const auto& c : cases) {
    const auto text = DateText(c.days);
    ASSERT_TRUE(text.has_value()) << c.days;
    EXPECT_EQ(*text, c.text) << c.days;
    // Sends the same numbers through the byte reader; exact equality is right here because only
    // bits are moved.
    EXPECT_EQ(DoubleValue(Le(c.days)), c.days);
  }
  EXPECT_FALSE(DateText(1.0 / 0.0).has_value());
  // Finite, but past the range bound, so it takes the other half of the check that infinity fails
  // above.
  EXPECT_FALSE(DateText(1e12).has_value());
}

TEST(JetValues, GuidCurrencyNumeric) {
  const char guid[16] = {'\x6a', '\x27', '\x39', '\x8e', '\xa8', '\xbc', '\xc4', '\x4a',
                         '\x89', '\x1e', '\x49', '\x91', '\x1d', '\x84', '\x38', '\xdd'};
  // The stored bytes 6A 27 39 8E come out as 8E39276A, while the tail from 89 1E on keeps its
  // order.
  EXPECT_EQ(GuidText(std::string_view(guid, 16)), "{8E39276A-BCA8-4AC4-891E-49911D8438DD}");
  const struct {
    int64_t v;
    const char* text;
  } money[] = {{0, "0.0000"},
               {123400, "12.3400"},
               {-1, "-0.0001"},
               {INT64_MAX, "922337203685477.5807"},
               {INT64_MIN, "-922337203685477.5808"}};
  for (const auto& m : money) EXPECT_EQ(CurrencyText(m.v), m.text) << m.v;
  // 0x80 sign; magnitude 12345 in the lowest word (the last of the four).
  std::string numeric(17, '\0');
  // The fourth word begins at byte 1 + 3 * 4 = 13, low byte first, so 39 30 is 0x3039 = 12345.
  numeric[13] = '\x39';
  numeric[14] = '\x30';
  EXPECT_EQ(NumericText(numeric, 2), "123.45");
  EXPECT_EQ(NumericText(numeric, 6), "0.012345");
  numeric[0] = '\x80';
  EXPECT_EQ(NumericText(numeric, 0), "-12345");
  // 2^32 in the next word.
  std::string big(17, '\0');
  // Byte 9 starts the third word, one above the lowest, so its 1 counts 2^32. This needs the
  // remainder carried from word to word.
  big[9] = '\1';
  EXPECT_EQ(NumericText(big, 0), "4294967296");
}

TEST(JetValues, Jet4TextPlainAndCompressed) {
  // Lengths are explicit because the literals contain zero bytes. They are split after \xfe since
  // "a" and "b" are hex digits and would be taken into the escape.
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {std::string("a\0b\0", 4), "ab"},
      {"", ""},
      // Compressed: single bytes, a 0 switches to two-byte characters and back.
      {std::string("\xff\xfe"
                   "ab",
                   4),
       "ab"},
      {std::string("\xff\xfe"
                   "a\0\x1c\x04\0b",
                   8),
       "a\u041cb"},
      {std::string("\xff\xfe"
                   "\xe4",
                   3),
       "\u00e4"},
      // A surrogate pair: U+1F600.
      {std::string("\x3d\xd8\x00\xde", 4), "\U0001F600"},
      // A lone surrogate cannot be UTF-8.
      {std::string("\x3d\xd8", 2), "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Jet4Text(c.bytes), c.text) << c.text;
}

TEST(JetValues, CodePageText) {
  // 0x81 and 0x8D are unassigned and keep their numbers, 0x80 and 0x9F go through the table, and
  // 0xE4 lies above it. The next two pages go through ICU.
  EXPECT_EQ(CodePageText("\x80\x81\x8d\x9f\xe4", 1252).value(), "\u20ac\u0081\u008d\u0178\u00e4");
  EXPECT_EQ(CodePageText("\xb1\xe0\xc2\xeb", 936).value(), "编码");
  EXPECT_EQ(CodePageText("\xe4", 1251).value(), "\u0434");
  EXPECT_FALSE(CodePageText("x", 31999).has_value());
}

}  // namespace
}  // namespace kav::jet
