/*
 * Drives the real chooser window with simulated keys and clicks over a temporary prefix, then
 * compares three views of the result: the widgets, the chooser's logic and the shared variable
 * SelectedDirectory. Most tests start with OpenAt, which writes the start path to the registry,
 * opens the logic and shows the window without a modal loop. Messages land in a recording user
 * interface, so a test can also prove that none appeared. One test goes through the dialog factory
 * instead, to cover the modal call and reuse of the window, and the last builds its own converter
 * over a prefix without drives.
 */
#include "gui/chooser_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "database/sqlite_engine.h"
#include "files/linux_file_system.h"
#include "fixtures/recording_user_interface.h"
#include "fixtures/temp_prefix.h"
#include "fixtures/ui_test_machine.h"
#include "gui/qt_dialogs.h"
#include "gui/scripted_user.h"
#include "gui/widget_texts.h"
#include "registry/product_tools.h"

namespace kav {
namespace {

using testing::Child;

// The chooser's window over a temporary tree: C:\Work\Sub\{Deep,Other} and C:\Work\Zeta.
class ChooserWindowTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the window already exists when the folders are
  // made. That works because the tests open the chooser only afterwards.
  ChooserWindowTest() {
    machine.MakeFolder("C:\\Work\\Sub\\Deep");
    machine.MakeFolder("C:\\Work\\Sub\\Other");
    machine.MakeFolder("C:\\Work\\Zeta");
  }

  // Opens the window at `directory` (through DefaultProjectsPath), as the factory does but
  // without a modal loop.
  void OpenAt(const std::string& directory) {
    // Must precede Open, which takes its start directory from this value.
    machine.registry.Write(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", directory);
    chooser.logic().Open();
    chooser.show();
  }
  DirectoryListWidget* list() { return Child<DirectoryListWidget>(&chooser, "dirAuswahl"); }
  // The directory list as drawn: the full path of every row.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (int i = 0; i < list()->count(); ++i) {
      rows.push_back(
          list()->item(i)->data(DirectoryListWidget::kPathRole).toString().toStdString());
    }
    return rows;
  }
  // Gives "" when no row is current, so a comparison with a path fails instead of reading through
  // a null item.
  std::string Highlighted() {
    QListWidgetItem* item = list()->currentItem();
    return item == nullptr ? ""
                           : item->data(DirectoryListWidget::kPathRole).toString().toStdString();
  }
  std::string Current() { return chooser.logic().directories().path(); }
  std::string PathBox() { return Child<QLineEdit>(&chooser, "txtPfad")->text().toStdString(); }
  // Sends a press and a release, so the checks after it see the effect of both; the path box
  // follows on the release.
  void Key(Qt::Key key) { QTest::keyClick(list(), key); }
  void Press(const std::string& path) {
    for (int i = 0; i < list()->count(); ++i) {
      QListWidgetItem* item = list()->item(i);
      if (item->data(DirectoryListWidget::kPathRole).toString().toStdString() == path) {
        // The click goes to the viewport, because that is the widget that receives a list's mouse
        // events and whose coordinates visualItemRect uses.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualItemRect(item).center());
        // Opening a directory redraws the list, so neither the item nor the loop's position may be
        // used after the click.
        return;
      }
    }
    ADD_FAILURE() << "no row " << path;
  }
  // Types the text key by key, as a user would. The box is cleared first because typed keys are
  // inserted into what is already there.
  void SetPathBox(const std::string& text) {
    auto* box = Child<QLineEdit>(&chooser, "txtPfad");
    box->clear();
    QTest::keyClicks(box, QString::fromStdString(text));
  }
  // A reference, so that a test can preset the variable as well as read it.
  std::string& selected() { return machine.converter().vars().SelectedDirectory; }

  testing::UiTestMachine machine;
  // Declared after the machine, so it is destroyed before the converter it refers to.
  ChooserWindow chooser{machine.converter()};
};

TEST_F(ChooserWindowTest, OpensAtTheDeepestExistingLevelOfTheDefaultProjectsPath) {
  // Plant was not created, so the list and the path box fall back to C:\Work, while
  // SelectedDirectory still holds the wanted path with a backslash added.
  OpenAt("C:\\Work\\Plant");
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"C:\\", "C:\\Work", "C:\\Work\\Sub", "C:\\Work\\Zeta"}));
  EXPECT_EQ(Highlighted(), "C:\\Work");
  EXPECT_EQ(PathBox(), "C:\\Work");
  EXPECT_EQ(selected(), "C:\\Work\\Plant\\");
  // Rows show their own names, indented by level, with open folders down to the current one.
  EXPECT_EQ(list()->item(1)->text().toStdString(), "Work");
  EXPECT_EQ(list()->item(0)->data(DirectoryListWidget::kLevelRole).toInt(), 0);
  EXPECT_EQ(list()->item(2)->data(DirectoryListWidget::kLevelRole).toInt(), 2);
  auto* drives = Child<QComboBox>(&chooser, "drvAuswahl");
  EXPECT_EQ(drives->currentText().toStdString(), chooser.logic().drives().text());
  EXPECT_EQ(drives->currentText().left(2).toStdString(), "c:");
  EXPECT_TRUE(machine.ui.boxes.empty());
}

TEST_F(ChooserWindowTest, WithoutDefaultProjectsPathItOpensAtTheListsOwnStart) {
  chooser.logic().Open();
  chooser.show();
  // The start directory itself is left open here; what counts is that there is one and that the
  // path box and the highlight agree with it.
  EXPECT_FALSE(Current().empty());
  EXPECT_EQ(PathBox(), Current());
  EXPECT_EQ(Highlighted(), Current());
  EXPECT_TRUE(machine.ui.boxes.empty());
}

TEST_F(ChooserWindowTest, ArrowKeysReachTheChooserBeforeTheList) {
  OpenAt("C:\\Work\\Sub");
  // Left on the current directory: up one level, the folder just left highlighted; its release
  // puts the highlighted entry into the path box.
  Key(Qt::Key_Left);
  EXPECT_EQ(Current(), "C:\\Work");
  EXPECT_EQ(Highlighted(), "C:\\Work\\Sub");
  EXPECT_EQ(PathBox(), "C:\\Work\\Sub");
  // Left on a subfolder: the highlight returns to the current directory.
  Key(Qt::Key_Left);
  EXPECT_EQ(Current(), "C:\\Work");
  EXPECT_EQ(Highlighted(), "C:\\Work");
  // Down is the list's own key: the highlight moves, the directory stays.
  Key(Qt::Key_Down);
  EXPECT_EQ(Current(), "C:\\Work");
  EXPECT_EQ(Highlighted(), "C:\\Work\\Sub");
  EXPECT_EQ(PathBox(), "C:\\Work\\Sub");
  // Right opens the highlighted entry; Right on the current directory changes nothing.
  Key(Qt::Key_Right);
  EXPECT_EQ(Current(), "C:\\Work\\Sub");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"C:\\", "C:\\Work", "C:\\Work\\Sub",
                                              "C:\\Work\\Sub\\Deep", "C:\\Work\\Sub\\Other"}));
  Key(Qt::Key_Right);
  EXPECT_EQ(Current(), "C:\\Work\\Sub");
  EXPECT_EQ(Highlighted(), "C:\\Work\\Sub");
  // Left on a highlighted ancestor opens it.
  Key(Qt::Key_Up);
  // The highlight started on C:\Work\Sub in row 2; the second step up takes it from C:\Work to the
  // root in row 0.
  Key(Qt::Key_Up);
  EXPECT_EQ(Highlighted(), "C:\\");
  Key(Qt::Key_Left);
  EXPECT_EQ(Current(), "C:\\");
  // At the root Left does nothing, and the dialog stays usable.
  Key(Qt::Key_Left);
  EXPECT_EQ(Current(), "C:\\");
  EXPECT_EQ(Highlighted(), "C:\\");
  EXPECT_EQ(PathBox(), "C:\\");
  EXPECT_TRUE(machine.ui.boxes.empty());
}

TEST_F(ChooserWindowTest, PressingAnEntryOpensIt) {
  OpenAt("C:\\Work");
  Press("C:\\Work\\Zeta");
  EXPECT_EQ(Current(), "C:\\Work\\Zeta");
  EXPECT_EQ(PathBox(), "C:\\Work\\Zeta");
  // Ancestors stay in the list as rows, so one press reaches the root from two levels below.
  Press("C:\\");
  EXPECT_EQ(Current(), "C:\\");
  EXPECT_EQ(PathBox(), "C:\\");
  EXPECT_EQ(Rows().size(), 2u);  // C:\ and its one folder Work
}

TEST_F(ChooserWindowTest, ADriveThatIsNotReadyIsReportedAndTheListStays) {
  OpenAt("C:\\Work");
  auto* drives = Child<QComboBox>(&chooser, "drvAuswahl");
  const int e = drives->findText("e:", Qt::MatchStartsWith);
  // findText gives -1 for a missing entry, and setting that index would clear the selection
  // instead of choosing a drive.
  ASSERT_GE(e, 0);
  drives->setCurrentIndex(e);
  ASSERT_EQ(machine.ui.boxes.size(), 1u);
  EXPECT_EQ(machine.ui.boxes[0].text, "Das Laufwerk '" + drives->itemText(e).toStdString() +
                                          "' ist nicht bereit.\rBitte legen Sie in das Laufwerk "
                                          "das entsprechende Speichermedium ein.");
  EXPECT_EQ(machine.ui.boxes[0].buttons, Buttons::kOk);
  EXPECT_EQ(machine.ui.boxes[0].title, "");
  EXPECT_EQ(Current(), "C:\\Work");
  EXPECT_EQ(PathBox(), "C:\\Work");

  // A ready drive opens at its current directory; the path box keeps its text.
  drives->setCurrentIndex(drives->findText("d:", Qt::MatchStartsWith));
  EXPECT_EQ(Current(), "D:\\");
  EXPECT_EQ(PathBox(), "C:\\Work");
  // Still the one box from drive e:, so opening d: reported nothing.
  EXPECT_EQ(machine.ui.boxes.size(), 1u);
}

TEST_F(ChooserWindowTest, OkCreatesAMissingDirectoryAndHides) {
  OpenAt("C:\\Work");
  // Two levels are missing, Neu and Tiefer below it, so OK has to create both.
  SetPathBox("C:\\Work\\Neu\\Tiefer");
  QTest::mouseClick(Child<QPushButton>(&chooser, "cmdOK"), Qt::LeftButton);
  EXPECT_FALSE(chooser.isVisible());
  // The result is the typed path without a closing backslash, unlike the value that opening leaves
  // there.
  EXPECT_EQ(selected(), "C:\\Work\\Neu\\Tiefer");
  EXPECT_TRUE(machine.HostFolderExists("C:\\Work\\Neu\\Tiefer"));
  EXPECT_TRUE(machine.ui.boxes.empty());
}

TEST_F(ChooserWindowTest, OkOnAPathCreatePathRefusesKeepsTheDialogOpen) {
  OpenAt("C:\\Work");
  SetPathBox("Neu");
  // Enter presses the default button OK.
  QTest::keyClick(Child<QLineEdit>(&chooser, "txtPfad"), Qt::Key_Return);
  ASSERT_EQ(machine.ui.boxes.size(), 1u);
  EXPECT_EQ(machine.ui.boxes[0].text, "Das angewählte Verzeichnis 'Neu' ist nicht vorhanden.");
  EXPECT_TRUE(chooser.isVisible());
  // The refused text is already in SelectedDirectory while the dialog is open, so the variable
  // counts as a result only once the window has hidden.
  EXPECT_EQ(selected(), "Neu");
  // The dialog is still usable; Cancel empties the result.
  Key(Qt::Key_Down);
  EXPECT_EQ(PathBox(), "C:\\Work\\Sub");
  QTest::mouseClick(Child<QPushButton>(&chooser, "cmdAbbrechen"), Qt::LeftButton);
  EXPECT_FALSE(chooser.isVisible());
  EXPECT_EQ(selected(), "");
}

TEST_F(ChooserWindowTest, EscAndTheFrameCountAsCancel) {
  for (bool frame : {false, true}) {
    OpenAt("C:\\Work");
    // A known value that is not empty, so the "" checked below must come from cancelling.
    selected() = "C:\\Work";
    if (frame) {
      chooser.close();
    } else {
      QTest::keyClick(list(), Qt::Key_Escape);
    }
    EXPECT_FALSE(chooser.isVisible()) << frame;
    EXPECT_EQ(selected(), "") << frame;
  }
}

TEST_F(ChooserWindowTest, TheSameWindowOpensAgainAsItWasLeft) {
  // The factory makes a window of its own, separate from the fixture's chooser; both share the
  // converter and therefore SelectedDirectory.
  QtDialogFactory dialogs(machine.converter());
  machine.registry.Write(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", "C:\\Work");
  testing::ScriptedUser user;
  // Queued before ShowChooser, which returns only when the window hides. Down moves the highlight
  // from C:\Work to Sub, Right opens it and OK takes it.
  user.Then([](QDialog& window) {
    QTest::keyClick(Child<QListWidget>(&window, "dirAuswahl"), Qt::Key_Down);
    QTest::keyClick(Child<QListWidget>(&window, "dirAuswahl"), Qt::Key_Right);
    QTest::mouseClick(Child<QPushButton>(&window, "cmdOK"), Qt::LeftButton);
  });
  dialogs.ShowChooser();
  EXPECT_EQ(selected(), "C:\\Work\\Sub");
  ChooserWindow* first = dialogs.chooser();

  // No second loading: another DefaultProjectsPath is not read.
  machine.registry.Write(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", "D:\\");
  std::string seen_path, seen_current;
  // The widgets are read while the window is open. The captured locals outlive the call, and
  // reject is what lets the modal call return.
  user.Then([&](QDialog& window) {
    seen_path = Child<QLineEdit>(&window, "txtPfad")->text().toStdString();
    seen_current = dialogs.chooser()->logic().directories().path();
    window.reject();
  });
  dialogs.ShowChooser();
  EXPECT_EQ(dialogs.chooser(), first);
  EXPECT_EQ(seen_path, "C:\\Work\\Sub");
  EXPECT_EQ(seen_current, "C:\\Work\\Sub");
  // Cancelling empties the result only; the path box and the current directory had kept the state
  // of the first opening.
  EXPECT_EQ(selected(), "");
  EXPECT_TRUE(user.done());
  EXPECT_TRUE(user.unexpected.empty());
}

TEST_F(ChooserWindowTest, TabOrderAndButtons) {
  OpenAt("C:\\Work");
  QApplication::setActiveWindow(&chooser);
  // Tab moves the focus only in an active window, and without one focusWidget could be null in the
  // loop below.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&chooser));
  Child<QWidget>(&chooser, "drvAuswahl")->setFocus();
  std::vector<std::string> visited;
  // Five steps for five widgets: the last must come back to drvAuswahl, which shows that the order
  // is a closed ring.
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"dirAuswahl", "txtPfad", "cmdOK", "cmdAbbrechen",
                                               "drvAuswahl"}));
  EXPECT_TRUE(Child<QPushButton>(&chooser, "cmdOK")->isDefault());
}

struct ChooserCaption {
  const char* name;
  const char* german;
  const char* english;
};

// WithParamInterface adds only the parameter; the fixture already brings the Test base, which must
// not be inherited twice.
class ChooserTextsTest : public ChooserWindowTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ChooserTextsTest, EachOpeningShowsTheTextsOfTheCurrentLanguage) {
  const ChooserCaption captions[] = {
      {"FVerzeichnisAuswahl", "Verzeichnis auswählen", "Verzeichnis Auswählen"},
      {"lblLaufwerk", "Laufwerk", "Laufwerk Auswahl"},
      {"lblVerzeichnis", "Verzeichnis", "Verzeichnis Auswahl"},
      {"cmdOK", "OK", "OK"},
      {"cmdAbbrechen", "Abbrechen", "Abbrechen"},
  };
  const int32_t language = GetParam();
  // Set before opening, because the captions are applied when the chooser opens.
  machine.converter().texts().set_language_id(language);
  OpenAt("C:\\Work");
  for (const ChooserCaption& c : captions) {
    // The window is not its own child, so its title is checked on the chooser directly.
    QWidget* widget =
        std::string(c.name) == "FVerzeichnisAuswahl" ? &chooser : Child<QWidget>(&chooser, c.name);
    EXPECT_EQ(CaptionOf(widget), language == 1033 ? c.english : c.german) << c.name;
  }
}

// 1031 selects the german column and 1033 the english one.
INSTANTIATE_TEST_SUITE_P(Languages, ChooserTextsTest, ::testing::Values(1031, 1033));

// A prefix whose drive map is empty: the chooser opens with empty lists and stays usable.
TEST(ChooserWithoutDrivesTest, OpensEmptyAndRefusesTypedPaths) {
  // Declared first and so destroyed last, after the file system and the engine that work in the
  // folder.
  testing::TempDir dir;
  const std::string prefix = dir.path() + "/prefix";
  // The folder exists but holds no entries, so no drive letter leads anywhere, not even C:.
  std::filesystem::create_directories(prefix + "/dosdevices");
  LinuxFileSystem fs(prefix);
  testing::MapRegistry registry;
  RecordingUserInterface ui;
  SystemClock clock;
  SqliteEngine engine(fs);
  LoadedConverter converter(Ports{fs, registry, ui, clock, engine});
  converter.texts().FillTextTable();
  converter.texts().set_language_id(1031);
  registry.Write(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", "C:\\Projekte");

  ChooserWindow chooser(converter);
  chooser.logic().Open();
  chooser.show();
  EXPECT_EQ(Child<QComboBox>(&chooser, "drvAuswahl")->count(), 0);
  // The start path names the absent drive C:, yet opening stays silent; only OK reports it.
  EXPECT_TRUE(ui.boxes.empty());
  auto* box = Child<QLineEdit>(&chooser, "txtPfad");
  box->setText("C:\\Projekte");
  QTest::mouseClick(Child<QPushButton>(&chooser, "cmdOK"), Qt::LeftButton);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Das Laufwerk C: ist nicht vorhanden.");
  EXPECT_TRUE(chooser.isVisible());
  // With no drive there is no directory to open or leave, and both keys must pass without effect.
  QTest::keyClick(Child<QWidget>(&chooser, "dirAuswahl"), Qt::Key_Left);
  QTest::keyClick(Child<QWidget>(&chooser, "dirAuswahl"), Qt::Key_Right);
  QTest::keyClick(&chooser, Qt::Key_Escape);
  EXPECT_FALSE(chooser.isVisible());
  EXPECT_EQ(converter.vars().SelectedDirectory, "");
}

}  // namespace
}  // namespace kav
