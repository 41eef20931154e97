#include "locale/code_page.h"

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

// Appending keeps what the text held and gives what FromAnsi gives, for ASCII and beyond.
TEST(CodePageTest, AppendFromAnsiAddsWhatFromAnsiGives) {
  for (std::string_view ansi : {"", "Module1.bas", "F\xFC.frm", "\x80\x81\x9F\xFF"}) {
    std::string out = "C:\\P\\";
    AppendFromAnsi(out, ansi);
    EXPECT_EQ(out, "C:\\P\\" + FromAnsi(ansi)) << ansi;
  }
  EXPECT_EQ(FromAnsi("F\xFC"), "F\xC3\xBC");
}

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

struct FoldingCase {
  std::string text, folded;
};

TEST(CodePageTest, FoldCaseFoldsAsciiAndBeyondAlike) {
  const FoldingCase cases[] = {
      {"", ""},
      {"TidxTexts", "tidxtexts"},
      {"@[`{Az09_ ~", "@[`{az09_ ~"},  // only A-Z change in ASCII
      {"\\Software\\KAV", "\\software\\kav"},
      {"STRAßE", "strasse"},
      {"ÄRGER", "ärger"},
      {"\xE2\x84\xAA", "k"},  // KELVIN SIGN
      {"K\xE2\x84\xAA", "kk"},
      {"Σ", "σ"},
      {"ǅ", "ǆ"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // an invalid byte becomes U+FFFD
  };
  for (const FoldingCase& c : cases) {
    EXPECT_EQ(FoldCase(c.text), c.folded) << c.text;
    // The code points are those of the folded text.
    std::u32string points;
    for (unsigned char b : c.folded) {
      if (b < 0x80) points.push_back(b);
    }
    if (IsAscii(c.folded)) {
      EXPECT_EQ(FoldCaseToCodePoints(c.text), points) << c.text;
    }
  }
  EXPECT_EQ(FoldCaseToCodePoints("ÄK\xE2\x84\xAA"), (std::u32string{U'\u00E4', U'k', U'k'}));
  EXPECT_EQ(FoldCaseToCodePoints("STRAßE"), U"strasse");
}

struct CompareCase {
  std::string a, b;
  int order;  // of a against b
};

TEST(CodePageTest, CompareNoCaseOrdersByTheFolds) {
  const CompareCase cases[] = {
      {"Global", "GLOBAL", 0},
      {"apple", "Banana", -1},
      {"apple", "APPLE2", -1},
      {"", "", 0},
      {"", "a", -1},
      {"_", "a", -1},  // '_' (0x5F) before 'a', though after 'A'
      {"Z", "_", 1},
      {"STRASSE", "straße", 0},
      {"Ärger", "apple", 1},
      {"K", "\xE2\x84\xAA", 0},
      {"KELVIN",
       "\xE2\x84\xAA"
       "ELVIN",
       0},
      {"ka",
       "\xE2\x84\xAA"
       "B",
       -1},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(CompareNoCase(c.a, c.b), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(CompareNoCase(c.b, c.a), -c.order) << c.b << " / " << c.a;
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.order == 0) << c.a << " / " << c.b;
  }
}

struct AsciiCase {
  std::string text, word;
  bool equals, starts, contains;
};

TEST(CodePageTest, AsciiWordsMatchLettersOfEitherCaseAndNothingElse) {
  const AsciiCase cases[] = {
      {"MSysObjects", "msys", false, true, true},
      {"msys", "MSYS", true, true, true},
      {"sqlite_sequence", "SQLITE_", false, true, true},
      {"Tab", "msys", false, false, false},
      {"ms", "msys", false, false, false},
      {"LONG COUNTER", "counter", false, false, true},
      {"autoincrement", "AUTOINCREMENT", true, true, true},
      {"@", "`", false, false, false},  // no case pair
      {"[x]", "{X}", false, false, false},
      {"\xE2\x84\xAA"
       "ey",
       "key", false, false, false},  // no folding beyond ASCII
      {"Ärger", "ärger", false, false, false},
      {"Ärger", "Ärger", true, true, true},
      {"anything", "", false, true, true},
  };
  for (const AsciiCase& c : cases) {
    EXPECT_EQ(EqualsAsciiNoCase(c.text, c.word), c.equals) << c.text << " / " << c.word;
    EXPECT_EQ(StartsWithAsciiNoCase(c.text, c.word), c.starts) << c.text << " / " << c.word;
    EXPECT_EQ(ContainsAsciiNoCase(c.text, c.word), c.contains) << c.text << " / " << c.word;
  }
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    EXPECT_EQ(AsciiLower(ch), upper ? static_cast<char>(c + 32) : ch) << c;
    EXPECT_EQ(AsciiUpper(ch), lower ? static_cast<char>(c - 32) : ch) << c;
  }
}

}  // namespace
}  // namespace kav

namespace kav {
namespace {

TEST(CodePageTest, FirstNonUtf8FindsTheFirstByteThatStartsNoCharacter) {
  const struct {
    std::string text;
    size_t expected;
  } cases[] = {
      {"", std::string::npos},
      {"Linie S\xC3\xBC"
       "d",
       std::string::npos},
      {"\xF0\x9F\x98\x80", std::string::npos},  // U+1F600
      {"Linie S\xFC"
       "d",
       7},                      // Windows-1252 "ü"
      {"ab\xC3", 2},            // cut short
      {"\xC0\xAF", 0},          // overlong "/"
      {"x\xED\xA0\x80", 1},     // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(FirstNonUtf8(c.text), c.expected) << c.text;
}

TEST(CodePageTest, DecodeTextKeepsUtf8AndDecodesTheCodePage) {
  EXPECT_EQ(DecodeText("Halle S\xC3\xBC"
                       "d"),
            "Halle S\xC3\xBC"
            "d");
  EXPECT_EQ(DecodeText("Halle S\xFC"
                       "d \x80"),
            "Halle S\xC3\xBC"
            "d \xE2\x82\xAC");
  EXPECT_EQ(DecodeText(""), "");
}

}  // namespace
}  // namespace kav
