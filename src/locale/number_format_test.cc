/*
 * Runs FormatOneDecimal over a table of values and locale names, checking the separator, a tie
 * (0.25 gives 0.3) and that 1234.5 gets no grouping separator.
 */
#include "locale/number_format.h"

#include <gtest/gtest.h>

namespace kav {
namespace {

TEST(FormatOneDecimal, UsesTheLocalesSeparatorAndOneDecimal) {
  struct Case {
    double value;
    const char* locale;
    const char* expected;
  } cases[] = {
      {12.34, "de_DE.UTF-8", "12,3"},
      {12.34, "en_US.UTF-8", "12.3"},
      {12.34, "C", "12.3"},
      {0.0, "de_DE", "0,0"},
      {0.04, "", "0.0"},
      {0.25, "C", "0.3"},
      {1234.5, "C", "1234.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatOneDecimal(c.value, c.locale), c.expected) << c.value << " " << c.locale;
  }
}

}  // namespace
}  // namespace kav
