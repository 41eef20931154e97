#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace kav {
namespace {

struct EqualsCase {
  std::string a, b;
  bool equal;
};

// ASCII pairs take a shortcut past ICU; the table holds it to full folding, including the
// characters next to the letters and the non-ASCII ones that fold to ASCII.
const EqualsCase kEqualsCases[] = {
    {"TidxTexts", "TIDXTEXTS", true},
    {"TidxTexts", "TidxText", false},
    {"", "", true},
    {"a", "", false},
    {"@", "`", false},  // 0x40 and 0x60 are no case pair
    {"[", "{", false},
    {"Z", "z", true},
    {"Z", "Z ", false},
    {"K", "\xE2\x84\xAA", true},  // KELVIN SIGN folds to k
    {"strasse", "STRAßE", true},
    {"Ärger", "äRGER", true},
    {"Ärger", "Arger", false},
};

TEST(CodePageTest, EqualsNoCaseFoldsFullUnicodeCase) {
  for (const EqualsCase& c : kEqualsCases) {
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsNoCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(CodePageTest, EqualsNoCaseAnsiReadsWindows1252) {
  const EqualsCase kAnsiCases[] = {
      {"TidxTexts", "tidxtexts", true},  // ASCII
      {"@", "`", false},                 // no case pair
      {"\xC4rger", "\xE4RGER", true},    // Ä and ä
      {"\x8A", "\x9A", true},            // Š and š from the 0x80 block
      {"\xC4rger", "Arger", false},
  };
  for (const EqualsCase& c : kAnsiCases) {
    EXPECT_EQ(EqualsNoCaseAnsi(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace kav
