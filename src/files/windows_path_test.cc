/*
 * Tests parsing, joining, absolute forms and name checks through tables of plain strings. Most
 * rows go through ParseWindowsPath and JoinWindowsPath together, so the expected text shows the
 * normalised form rather than the input. The fields of a parsed path are checked separately,
 * because the joined text alone does not name the kind of root.
 */
#include "files/windows_path.h"

#include <gtest/gtest.h>

namespace kav {
namespace {

// Each case: the text, and the path joined back after parsing ("" when it is no path).
struct ParseCase {
  const char* input;
  const char* joined;
};

TEST(WindowsPathTest, ParsesAndJoinsBack) {
  const ParseCase cases[] = {
      {"C:\\a\\b", "C:\\a\\b"},
      {"c:/a/b", "C:\\a\\b"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\\\a//\\b\\", "C:\\a\\b"},
      {"C:\\a\\.\\b\\.", "C:\\a\\b"},
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      // ".." never climbs above the drive root.
      {"C:\\..\\..\\etc", "C:\\etc"},
      {"C:/a/../../b", "C:\\b"},
      {"C:\\a\\..\\..\\..\\..", "C:\\"},
      // Trailing blanks and dots are dropped; a component left empty counts as ".".
      {"C:\\dir. \\file.txt.", "C:\\dir\\file.txt"},
      {"C:\\a\\...\\b", "C:\\a\\b"},
      {"C:\\a\\ .\\b", "C:\\a\\b"},
      {"C:\\ lead\\x", "C:\\ lead\\x"},
      // Network shares: the share is the root.
      {"\\\\srv\\share\\dir\\f", "\\\\srv\\share\\dir\\f"},
      {"//srv/share/dir", "\\\\srv\\share\\dir"},
      {"\\\\srv\\share", "\\\\srv\\share\\"},
      {"\\\\srv\\share\\..\\..\\x", "\\\\srv\\share\\x"},
      {"\\\\srv\\..\\x", ""},
      {"\\\\srv", ""},
      {"\\\\", ""},
      // Relative forms keep their leading "..".
      {"a\\b", "a\\b"},
      {"..\\..\\x", "..\\..\\x"},
      {"a\\..\\..\\x", "..\\x"},
      {".", "."},
      {"", "."},
      {"\\a\\..\\..\\b", "\\b"},
      {"C:a\\..\\..\\b", "C:..\\b"},
      {"d:", "D:"},
      // Characters Windows refuses in names.
      {"C:\\a:b", ""},
      {"C:\\a*", ""},
      {"C:\\what?", ""},
      {"C:\\a|b\\c", ""},
      {"C:\\a\"b", ""},
      {"C:\\a<b>", ""},
      {"\\\\?\\C:\\x", ""},
      {"1:\\x", ""},
  };
  for (const ParseCase& c : cases) {
    auto parsed = ParseWindowsPath(c.input);
    // No path that parses joins to an empty text, since an empty relative path gives "."; the
    // empty string is therefore free to mark a refusal.
    if (c.joined[0] == '\0') {
      EXPECT_FALSE(parsed.has_value()) << c.input;
    } else {
      // ASSERT ends the test here, because the next line reads the parsed value.
      ASSERT_TRUE(parsed.has_value()) << c.input;
      EXPECT_EQ(JoinWindowsPath(*parsed), c.joined) << c.input;
    }
  }
  // The length is given explicitly, as a view made from the bare literal would end at the NUL and
  // parse as "C:\a".
  EXPECT_FALSE(ParseWindowsPath(std::string_view("C:\\a\0b", 6)).has_value()) << "embedded NUL";
}

// Looks at the fields themselves: the drive letter in upper case, and server and share kept apart
// from the components.
TEST(WindowsPathTest, ReportsDriveKindAndComponents) {
  auto letter = ParseWindowsPath("e:\\Projekte\\Single1.kav");
  ASSERT_TRUE(letter.has_value());
  EXPECT_EQ(letter->root, PathRoot::kDrive);
  EXPECT_EQ(letter->drive, 'E');
  EXPECT_EQ(letter->components, (std::vector<std::string>{"Projekte", "Single1.kav"}));
  EXPECT_TRUE(letter->IsAbsolute());

  // The blank after the server and the dot after the share must be trimmed, just as in ordinary
  // components.
  auto unc = ParseWindowsPath("\\\\Server1 \\Daten.\\x");
  ASSERT_TRUE(unc.has_value());
  EXPECT_EQ(unc->root, PathRoot::kUnc);
  EXPECT_EQ(unc->server, "Server1");
  EXPECT_EQ(unc->share, "Daten");
  EXPECT_EQ(unc->components, std::vector<std::string>{"x"});

  auto relative = ParseWindowsPath("..\\x");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->root, PathRoot::kRelative);
  EXPECT_FALSE(relative->IsAbsolute());
  // One separator or colon makes the difference between these two kinds and a plain relative path.
  EXPECT_EQ(ParseWindowsPath("\\x")->root, PathRoot::kRooted);
  EXPECT_EQ(ParseWindowsPath("C:x")->root, PathRoot::kDriveRelative);
}

struct AbsoluteCase {
  const char* input;
  const char* current;
  const char* expected;
};

// Both paths of a row are parsed first, so the test covers how the ".." entries kept by the parser
// are used up by MakeAbsolute.
TEST(WindowsPathTest, MakesAbsoluteAgainstCurrentDirectory) {
  const AbsoluteCase cases[] = {
      {"x", "Z:\\home\\u", "Z:\\home\\u\\x"},
      {"..\\x", "Z:\\home\\u", "Z:\\home\\x"},
      {"..\\..\\..\\..\\etc", "Z:\\home\\u", "Z:\\etc"},
      {"..", "C:\\", "C:\\"},
      {".", "C:\\a", "C:\\a"},
      {"\\x", "Z:\\home\\u", "Z:\\x"},
      {"\\..\\x", "\\\\srv\\share\\a\\b", "\\\\srv\\share\\x"},
      {"..\\..\\..\\x", "\\\\srv\\share\\a", "\\\\srv\\share\\x"},
      {"C:x", "C:\\dir", "C:\\dir\\x"},
      {"C:..\\..\\x", "C:\\dir", "C:\\x"},
      {"D:x", "C:\\dir", "D:\\x"},
      {"D:\\y", "C:\\dir", "D:\\y"},
  };
  for (const AbsoluteCase& c : cases) {
    auto path = ParseWindowsPath(c.input);
    auto current = ParseWindowsPath(c.current);
    // Guards the two dereferences below; a row that does not parse stops the test.
    ASSERT_TRUE(path && current) << c.input;
    WindowsPath absolute = MakeAbsolute(*path, *current);
    // Must hold for each kind of input, as `current` is absolute in every row.
    EXPECT_TRUE(absolute.IsAbsolute()) << c.input;
    EXPECT_EQ(JoinWindowsPath(absolute), c.expected) << c.input << " in " << c.current;
  }
}

TEST(WindowsPathTest, ValidNamesAndTrimming) {
  // The name with "ä" has bytes above 0x7F and must pass, while the control character 0x01 must
  // not. A leading blank is valid; a trailing one is not.
  const std::pair<const char*, bool> names[] = {
      {"Module1.bas", true}, {" a", true},   {"a ", false},    {"a.", false},   {"", false},
      {"a\\b", false},       {"a/b", false}, {"\x01x", false}, {"ä.frm", true}, {"..", false},
  };
  for (const auto& [name, valid] : names) EXPECT_EQ(IsValidWindowsName(name), valid) << name;
  // Dots and blanks are removed in any mixture, so one pass over each kind would not be enough.
  EXPECT_EQ(TrimTrailingDotsAndBlanks("a. . "), "a");
  EXPECT_EQ(TrimTrailingDotsAndBlanks("..."), "");
  // A dot inside the name is no trailing dot and stays.
  EXPECT_EQ(TrimTrailingDotsAndBlanks("a.b"), "a.b");
}

}  // namespace
}  // namespace kav
