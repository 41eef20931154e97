/*
 * Exercises the chooser's logic without a real window: a fake view records what was drawn last,
 * and a test machine supplies folders, registry and message boxes. A scene joins the three, and
 * most cases open the chooser through the registry default before sending it events. The checks
 * then compare the model, the recorded drawing, SelectedDirectory and the reported messages. Since
 * a chooser loads only once, cases that need another starting directory build a new scene.
 */
#include "dialogs/directory_chooser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/ui_test_machine.h"
#include "registry/product_tools.h"

namespace kav {
namespace {

using testing::UiTestMachine;

// A caption-only window with the chooser's tags: the dialog 100, then its two labels and two
// buttons.
struct FakeTextWindow : DialogWindow {
  struct Caption : DialogControl {
    explicit Caption(std::string t) : tag(std::move(t)) {}
    std::string tag, caption;
    std::string TypeName() override { return "Label"; }
    std::string Tag() override { return tag; }
    bool SetCaption(std::string_view text) override {
      caption = text;
      return true;
    }
    std::vector<DialogSubItem*> SubItems(std::string_view) override { return {}; }
  };
  std::string caption;
  // The third control has tag 104 and the fourth 103, so OK comes before Abbrechen when the
  // captions are checked by position.
  Caption controls[4] = {Caption("101"), Caption("102"), Caption("104"), Caption("103")};
  std::string Tag() override { return "100"; }
  bool SetCaption(std::string_view text) override {
    caption = text;
    return true;
  }
  std::vector<DialogControl*> Controls() override {
    return {&controls[0], &controls[1], &controls[2], &controls[3]};
  }
};

// Stands in for the window by remembering the last values it was given. Its redraw counter covers
// the directory list only, not the drive list.
struct FakeChooserView : ChooserView {
  std::string drive_text;  // the selected drive as drawn last
  std::string list_path;   // the directory list's current directory as drawn last
  int list_highlight = 0;
  int redraws = 0;
  std::string path_box;
  bool hidden = false;
  FakeTextWindow window;

  void ShowDrives(const DriveList& drives) override { drive_text = drives.text(); }
  void ShowDirectories(const DirectoryList& list) override {
    list_path = list.path();
    list_highlight = list.list_index();
    ++redraws;
  }
  std::string PathText() override { return path_box; }
  void SetPathText(std::string_view text) override { path_box = text; }
  DialogWindow& TextWindow() override { return window; }
  void Hide() override { hidden = true; }
};

// A chooser over a temporary tree: C:\Work\Sub\{Deep,Other} and C:\Work\Zeta.
struct Scene {
  // The members are built before this body runs, so the chooser exists before these folders do.
  // That does no harm, because opening it reads the directories afresh.
  Scene() {
    m.MakeFolder("C:\\Work\\Sub\\Deep");
    m.MakeFolder("C:\\Work\\Sub\\Other");
    m.MakeFolder("C:\\Work\\Zeta");
  }
  // Opens the chooser at `directory` (through DefaultProjectsPath).
  void OpenAt(const std::string& directory) {
    // Takes effect only at a scene's first opening; later ones no longer read the value.
    m.registry.Write(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", directory);
    chooser.Open();
  }
  std::string& selected() { return m.converter().vars().SelectedDirectory; }
  const DirectoryList& list() { return chooser.directories(); }
  int IndexOf(const std::string& entry) {
    for (int i = list().first_index(); i < list().count(); ++i) {
      if (list().List(i) == entry) return i;
    }
    // Far below the lowest index of these shallow trees, so Highlight ignores it and the test's
    // later checks show the missing entry.
    return -99;
  }

  // The order matters: the chooser is initialised from the machine and the view and keeps
  // references to both, so it must be declared last and is destroyed first.
  UiTestMachine m;
  FakeChooserView view;
  FVerzeichnisAuswahl chooser{m.converter(), view};
};

constexpr int kKeyUp = 38;

TEST(Chooser, FirstOpeningWithoutADefaultStaysAtTheListsStart) {
  Scene s;
  s.chooser.Open();
  EXPECT_TRUE(s.chooser.loaded());
  // Without a default the text is empty and only gets the appended backslash. Neither a drive nor
  // a path can be taken from it, so the lists keep their starting positions.
  EXPECT_EQ(s.selected(), "\\");
  EXPECT_EQ(s.list().path(), s.m.fs().CurrentDirectory());
  EXPECT_EQ(s.view.path_box, s.m.fs().CurrentDirectory());
  EXPECT_EQ(s.view.list_path, s.m.fs().CurrentDirectory());
  EXPECT_EQ(s.view.drive_text, "z: [/]");
  // The drive and path steps both failed during loading, yet no message may appear.
  EXPECT_TRUE(s.m.ui.boxes.empty());
}

TEST(Chooser, OpensAtTheDeepestExistingLevelOfTheDefault) {
  Scene s;
  s.m.MakeFolder("D:\\Projects");
  // Plant does not exist. The walk succeeds for "D:" and "D:\Projects" and fails for the third
  // prefix, which leaves the list on the second.
  s.OpenAt("D:\\Projects\\Plant");
  EXPECT_EQ(s.list().path(), "D:\\Projects");
  EXPECT_EQ(s.view.path_box, "D:\\Projects");
  EXPECT_EQ(s.view.drive_text.substr(0, 4), "d: [");
  EXPECT_EQ(s.selected(), "D:\\Projects\\Plant\\");  // it keeps the appended "\"
  EXPECT_TRUE(s.m.ui.boxes.empty());
}

TEST(Chooser, LoadsOnceAndKeepsItsStateBetweenOpenings) {
  Scene s;
  s.OpenAt("C:\\Work");
  s.view.path_box = "C:\\Work";
  ASSERT_TRUE(s.chooser.OK());
  EXPECT_TRUE(s.view.hidden);
  // OK replaces the text from loading, "C:\Work\", with the path box's text, which has no final
  // backslash.
  EXPECT_EQ(s.selected(), "C:\\Work");

  s.m.registry.Write(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", "D:\\");
  // Assigning a blank view keeps the object the chooser refers to, so whatever is found in it
  // afterwards was written by the second opening.
  s.view = FakeChooserView{};
  s.chooser.Open();
  EXPECT_EQ(s.list().path(), "C:\\Work");
  EXPECT_EQ(s.view.redraws, 0);  // nothing was loaded again
  EXPECT_EQ(s.selected(), "C:\\Work");
  // Each opening applies the texts.
  EXPECT_EQ(s.view.window.caption, "Verzeichnis auswählen");
  EXPECT_EQ(s.view.window.controls[0].caption, "Laufwerk");
  EXPECT_EQ(s.view.window.controls[1].caption, "Verzeichnis");
  EXPECT_EQ(s.view.window.controls[2].caption, "OK");
  EXPECT_EQ(s.view.window.controls[3].caption, "Abbrechen");
}

TEST(Chooser, LeftArrowStepsBack) {
  struct Case {
    const char* what;
    const char* current;
    const char* highlighted;  // "" for the current directory itself
    const char* then_current;
    const char* then_highlighted;
  } cases[] = {
      {"current highlighted: up one level, the folder left highlighted", "C:\\Work\\Sub", "",
       "C:\\Work", "C:\\Work\\Sub"},
      {"a subfolder highlighted: back to the current directory", "C:\\Work\\Sub",
       "C:\\Work\\Sub\\Other", "C:\\Work\\Sub", "C:\\Work\\Sub"},
      {"an ancestor highlighted: it becomes current", "C:\\Work\\Sub\\Deep", "C:\\", "C:\\",
       "C:\\"},
      {"at a root nothing happens", "C:\\", "", "C:\\", "C:\\"},
  };
  for (const Case& c : cases) {
    // Every row needs its own scene, because the default directory is read only at the first
    // opening.
    Scene s;
    s.OpenAt(c.current);
    ASSERT_EQ(s.list().path(), c.current) << c.what;
    if (*c.highlighted) s.chooser.Highlight(s.IndexOf(c.highlighted));
    int pumps = s.m.ui.pumps;
    EXPECT_FALSE(s.chooser.KeyDown(FVerzeichnisAuswahl::kKeyLeft)) << c.what;
    EXPECT_EQ(s.list().path(), c.then_current) << c.what;
    EXPECT_EQ(s.list().Highlighted(), c.then_highlighted) << c.what;
    EXPECT_EQ(s.view.list_path, c.then_current) << c.what;
    // The drawn highlight must match the model's after the step. In the first row the list moves
    // up to C:\Work, whose subfolders are Sub and Zeta, so both sides hold index 0.
    EXPECT_EQ(s.view.list_highlight, s.list().list_index()) << c.what;
    // One pump per key press, also in the root row where the list does not move.
    EXPECT_EQ(s.m.ui.pumps, pumps + 1) << c.what;
    EXPECT_TRUE(s.m.ui.boxes.empty()) << c.what;
  }
}

TEST(Chooser, RightArrowOpensTheHighlightedEntry) {
  struct Case {
    const char* highlighted;  // "" for the current directory
    const char* then_current;
  } cases[] = {
      {"", "C:\\Work\\Sub"},
      {"C:\\Work\\Sub\\Deep", "C:\\Work\\Sub\\Deep"},
      {"C:\\Work", "C:\\Work"},
  };
  for (const Case& c : cases) {
    Scene s;
    s.OpenAt("C:\\Work\\Sub");
    if (*c.highlighted) s.chooser.Highlight(s.IndexOf(c.highlighted));
    EXPECT_FALSE(s.chooser.KeyDown(FVerzeichnisAuswahl::kKeyRight)) << c.highlighted;
    EXPECT_EQ(s.list().path(), c.then_current) << c.highlighted;
    // Opening an entry makes it the current directory, which is index -1 whatever index it had
    // before: Deep was 0 and C:\Work was -2.
    EXPECT_EQ(s.list().list_index(), -1) << c.highlighted;
    // The path box follows only on release.
    EXPECT_EQ(s.view.path_box, "C:\\Work\\Sub") << c.highlighted;
    s.chooser.KeyUp(FVerzeichnisAuswahl::kKeyRight);
    EXPECT_EQ(s.view.path_box, c.then_current) << c.highlighted;
  }
}

TEST(Chooser, OtherKeysGoToTheListAndTheReleaseFillsThePathBox) {
  Scene s;
  s.OpenAt("C:\\Work");
  int pumps = s.m.ui.pumps;
  // The fake view has no list handling of its own, so passing the key on changes nothing here. The
  // test moves the highlight by hand further down.
  EXPECT_TRUE(s.chooser.KeyDown(kKeyUp));
  EXPECT_TRUE(s.chooser.KeyDown('A'));
  EXPECT_EQ(s.m.ui.pumps, pumps + 2);
  EXPECT_EQ(s.list().path(), "C:\\Work");
  s.chooser.Highlight(s.IndexOf("C:\\Work\\Zeta"));  // the list's own handling moved it
  s.chooser.KeyUp(kKeyUp);
  EXPECT_EQ(s.view.path_box, "C:\\Work\\Zeta");
  // The release copies the highlighted entry into the path box but does not open it.
  EXPECT_EQ(s.list().path(), "C:\\Work");
}

TEST(Chooser, MousePressOpensTheEntryAndFillsThePathBox) {
  Scene s;
  s.OpenAt("C:\\Work");
  s.chooser.Highlight(s.IndexOf("C:\\Work\\Sub"));
  s.chooser.MouseDown();
  EXPECT_EQ(s.list().path(), "C:\\Work\\Sub");
  EXPECT_EQ(s.view.path_box, "C:\\Work\\Sub");
  EXPECT_EQ(s.view.list_path, "C:\\Work\\Sub");
}

TEST(Chooser, AnEntryGoneMeanwhileIsReportedAndTheListStays) {
  Scene s;
  s.OpenAt("C:\\Work");
  s.chooser.Highlight(s.IndexOf("C:\\Work\\Zeta"));
  // Removes the folder behind the list's back, so the entry is still shown and highlighted. This
  // call deletes only empty folders, which Zeta is.
  std::filesystem::remove(s.m.Host("C:\\Work\\Zeta"));
  EXPECT_FALSE(s.chooser.KeyDown(FVerzeichnisAuswahl::kKeyRight));
  ASSERT_EQ(s.m.ui.boxes.size(), 1u);
  // The text is the error number, five blanks and the description, which names the path that was
  // tried.
  EXPECT_EQ(s.m.ui.boxes[0].text, "76     Path not found: C:\\Work\\Zeta");
  EXPECT_EQ(s.m.ui.boxes[0].title, "dirAuswahl_KeyDown");
  EXPECT_EQ(s.list().path(), "C:\\Work");
}

TEST(Chooser, ADriveWithoutMediumIsReportedAndTheListStays) {
  Scene s;
  s.OpenAt("C:\\Work");
  s.view.path_box = "typed";
  const DriveList& drives = s.chooser.drives();
  int e = 0;
  while (e < drives.count() && drives.drive(e).letter != 'E') ++e;
  // Stops the test when the search ran off the end, before the index is used.
  ASSERT_LT(e, drives.count());
  s.chooser.SelectDrive(e);
  ASSERT_EQ(s.m.ui.boxes.size(), 1u);
  EXPECT_EQ(s.m.ui.boxes[0].text, "Das Laufwerk '" + drives.Text(e) +
                                      "' ist nicht bereit.\rBitte legen Sie in das Laufwerk das "
                                      "entsprechende Speichermedium ein.");
  EXPECT_EQ(s.m.ui.boxes[0].title, "");
  EXPECT_EQ(s.m.ui.boxes[0].buttons, Buttons::kOk);
  EXPECT_EQ(s.list().path(), "C:\\Work");
  // The drive list is redrawn before the drive is checked, so E stays selected while the directory
  // list is still on C:.
  EXPECT_EQ(s.view.drive_text, drives.Text(e));

  // A ready drive: the list goes to its current directory (here its root); the box stays.
  s.chooser.SelectDrive(e - 1);
  EXPECT_EQ(s.list().path(), "D:\\");
  EXPECT_EQ(s.view.list_path, "D:\\");
  // Changing the drive must not overwrite what the user typed, whether or not the drive was ready.
  EXPECT_EQ(s.view.path_box, "typed");
  EXPECT_EQ(s.m.ui.boxes.size(), 1u);
}

TEST(Chooser, OKCreatesTheDirectoryAndHandsItBack) {
  Scene s;
  s.OpenAt("C:\\Work");
  // Neither Neu nor Tief exists yet, so one OK has to create two levels.
  s.view.path_box = "C:\\Work\\Neu\\Tief";
  EXPECT_TRUE(s.chooser.OK());
  EXPECT_TRUE(s.m.HostFolderExists("C:\\Work\\Neu\\Tief"));
  EXPECT_TRUE(s.view.hidden);
  EXPECT_EQ(s.selected(), "C:\\Work\\Neu\\Tief");
  EXPECT_TRUE(s.m.ui.boxes.empty());
}

TEST(Chooser, AFailedOKKeepsTheDialogOpenAndCancelEmptiesTheResult) {
  Scene s;
  s.OpenAt("C:\\Work");
  // A bare name without a drive. It is refused with a message and the window stays open.
  s.view.path_box = "Neu";
  EXPECT_FALSE(s.chooser.OK());
  ASSERT_EQ(s.m.ui.boxes.size(), 1u);
  EXPECT_EQ(s.m.ui.boxes[0].text, "Das angewählte Verzeichnis 'Neu' ist nicht vorhanden.");
  EXPECT_FALSE(s.view.hidden);
  // OK stores the text before checking it, so the refused name has already replaced "C:\Work\".
  EXPECT_EQ(s.selected(), "Neu");

  s.chooser.Cancel();
  EXPECT_TRUE(s.view.hidden);
  EXPECT_EQ(s.selected(), "");
}

TEST(Chooser, ClosingThroughTheFrameIsCancel) {
  Scene s;
  s.OpenAt("C:\\Work");
  // Makes sure there is a value to lose, so the empty text at the end can only come from closing.
  ASSERT_EQ(s.selected(), "C:\\Work\\");
  s.chooser.Close();
  EXPECT_TRUE(s.view.hidden);
  EXPECT_EQ(s.selected(), "");
}

}  // namespace
}  // namespace kav
