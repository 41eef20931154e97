/*
 * Checks the two list models against a test machine's folders and drives, without any window. The
 * directory cases cover indexing, spelling, refusal and the starting position; the drive cases
 * cover the entry texts and selection by path. Errors are turned into text of number and
 * description, so a single comparison covers both.
 */
#include "dialogs/directory_list.h"

#include <gtest/gtest.h>

#include "fixtures/ui_test_machine.h"
#include "runtime/error.h"

namespace kav {
namespace {

using testing::UiTestMachine;

// The number and description of the run-time error `f` raises; 0 when it raises none.
template <typename F>
std::string ErrorOf(F f) {
  // Only run-time errors are caught; any other exception escapes and fails the test.
  try {
    f();
  } catch (const RuntimeError& e) {
    return std::to_string(e.number()) + " " + e.description();
  }
  return "0";
}

TEST(DirectoryList, ListsAncestorsCurrentAndSubfolders) {
  UiTestMachine m;
  // Created as B, then a, and expected as a, then B: a plain byte comparison would put the capital
  // first. The file beside them must not be listed.
  m.MakeFolder("C:\\Work\\Sub\\B");
  m.MakeFolder("C:\\Work\\Sub\\a");
  m.MakeFile("C:\\Work\\Sub\\file.txt");
  DirectoryList list(m.fs());
  // Given in lower case, so the expected names below can only come from the stored spelling.
  list.SetPath("c:\\work\\sub");

  EXPECT_EQ(list.path(), "C:\\Work\\Sub");
  EXPECT_EQ(list.first_index(), -3);
  EXPECT_EQ(list.ancestor_count(), 2);
  EXPECT_EQ(list.count(), 2);
  struct Row {
    int index;
    const char* entry;
    const char* shown;
    int level;
  } rows[] = {
      {-3, "C:\\", "C:\\", 0},
      {-2, "C:\\Work", "Work", 1},
      {-1, "C:\\Work\\Sub", "Sub", 2},
      {0, "C:\\Work\\Sub\\a", "a", 3},
      {1, "C:\\Work\\Sub\\B", "B", 3},
      {-4, "", "", 0},
      {2, "", "", 0},
  };
  // The last two rows lie one step outside either end, where the texts are empty and the level is
  // 0, the same number the root has.
  for (const Row& r : rows) {
    EXPECT_EQ(list.List(r.index), r.entry) << r.index;
    EXPECT_EQ(list.DisplayName(r.index), r.shown) << r.index;
    EXPECT_EQ(list.Level(r.index), r.level) << r.index;
  }
  EXPECT_EQ(list.list_index(), -1);
  EXPECT_EQ(list.Highlighted(), "C:\\Work\\Sub");

  EXPECT_TRUE(list.SetListIndex(1));
  EXPECT_EQ(list.Highlighted(), "C:\\Work\\Sub\\B");
  EXPECT_FALSE(list.SetListIndex(2));
  EXPECT_FALSE(list.SetListIndex(-4));
  // The two refused moves must leave the highlight where the accepted one put it.
  EXPECT_EQ(list.list_index(), 1);

  // Reading afresh shows a new folder and puts the highlight back on the current directory.
  m.MakeFolder("C:\\Work\\Sub\\C");
  list.Refresh();
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.List(2), "C:\\Work\\Sub\\C");
  EXPECT_EQ(list.list_index(), -1);
}

TEST(DirectoryList, SpellsEveryPathAsStored) {
  UiTestMachine m;
  // The Y: row finds this folder too, because on the test machine C: and Y: share one host folder.
  m.MakeFolder("C:\\Work\\Sub");
  m.MakeFolder("\\\\srv\\share\\Data");
  struct Case {
    const char* given;
    const char* path;
  } cases[] = {
      {"C:\\Work\\Sub", "C:\\Work\\Sub"},
      {"c:\\WORK\\sub\\", "C:\\Work\\Sub"},
      {"C:/Work//Sub", "C:\\Work\\Sub"},
      {"C:\\Work\\.\\x\\..\\Sub", "C:\\Work\\Sub"},
      {"c:\\", "C:\\"},
      {"C:", "C:\\"},  // C:'s current directory: the process's is elsewhere, so its root
      {"Y:\\work", "Y:\\Work"},
      {"\\\\srv\\share\\data", "\\\\srv\\share\\Data"},
      {"\\\\srv\\share", "\\\\srv\\share\\"},
  };
  for (const Case& c : cases) {
    DirectoryList list(m.fs());
    list.SetPath(c.given);
    EXPECT_EQ(list.path(), c.path) << c.given;
  }
}

TEST(DirectoryList, RefusesWhatIsNoFolderAndStaysWhereItWas) {
  UiTestMachine m;
  m.MakeFile("C:\\file.txt");
  m.MakeFolder("C:\\Sub");
  // Covers a missing folder, a file, an unlisted drive, a drive without a medium, an empty text, a
  // character not allowed in names and an unknown share.
  const char* paths[] = {"C:\\Missing", "C:\\file.txt", "Q:\\", "E:\\", "",
                         "C:\\a?b",     "\\\\srv\\none"};
  for (const char* path : paths) {
    DirectoryList list(m.fs());
    list.SetPath("C:\\");
    // Puts the highlight on Sub, away from the -1 that a successful SetPath sets, so a refused
    // path that still reset it would be noticed.
    ASSERT_TRUE(list.SetListIndex(0));
    EXPECT_EQ(ErrorOf([&] { list.SetPath(path); }), std::string("76 Path not found: ") + path)
        << path;
    EXPECT_EQ(list.path(), "C:\\") << path;
    EXPECT_EQ(list.list_index(), 0) << path;
  }
}

TEST(DirectoryList, StartsAtTheCurrentDirectory) {
  UiTestMachine m;
  DirectoryList list(m.fs());
  EXPECT_EQ(list.path(), m.fs().CurrentDirectory());
  EXPECT_EQ(list.list_index(), -1);
}

TEST(DriveList, ShowsEachDriveWithItsFolder) {
  UiTestMachine m;
  DriveList drives(m.fs());
  std::vector<std::string> texts;
  for (int i = 0; i < drives.count(); ++i) texts.push_back(drives.Text(i));
  const std::string c = m.Host("C:");
  const std::string d = m.Host("D:");
  // The drive without a medium is expected in a folder next to D:'s, so its path is built from
  // D:'s parent.
  const std::string e = d.substr(0, d.rfind('/')) + "/no_medium";
  EXPECT_EQ(texts, (std::vector<std::string>{"c: [" + c + "]", "d: [" + d + "]", "e: [" + e + "]",
                                             "y: [" + c + "]", "z: [/]"}));
  // Index 2 is E:, the third entry in letter order.
  EXPECT_FALSE(drives.drive(2).ready);
  // It starts on the current directory's drive.
  EXPECT_EQ(drives.text(), "z: [/]");
}

TEST(DriveList, SelectsTheDriveOfAPath) {
  UiTestMachine m;
  DriveList drives(m.fs());
  EXPECT_TRUE(drives.SetDrive("d:\\x\\y"));
  EXPECT_EQ(drives.drive(drives.list_index()).letter, 'D');
  // D: is already selected, so the call succeeds but reports no change; letter case plays no part.
  EXPECT_FALSE(drives.SetDrive("D:"));
  for (const char* path : {"q:\\x", "", "\\\\srv\\share", "1:"}) {
    EXPECT_EQ(ErrorOf([&] { drives.SetDrive(path); }),
              std::string("68 Device unavailable: ") + path)
        << path;
    // A refused path keeps the earlier selection instead of clearing it.
    EXPECT_EQ(drives.drive(drives.list_index()).letter, 'D') << path;
  }
  // The count is one past the last valid index.
  EXPECT_FALSE(drives.SetListIndex(drives.count()));
  EXPECT_TRUE(drives.SetListIndex(0));
  EXPECT_EQ(drives.text().substr(0, 4), "c: [");
}

}  // namespace
}  // namespace kav
