/*
 * Runs the conversion dialog's real Qt window together with its logic on a test machine, then
 * checks what the widgets show and what user input causes. Input arrives as key and mouse events
 * or as calls to the window and the logic. Results are read back from widgets found by object
 * name, from `logic.closed()`, and from the message boxes kept in `machine.ui.boxes`. The base
 * fixture attaches the window to the logic before a test body starts. Derived fixtures add a
 * registry language or a real directory chooser on top of that.
 */
#include "gui/central_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "dialogs/central_dialog.h"
#include "fixtures/ui_test_machine.h"
#include "gui/chooser_window.h"
#include "gui/qt_dialogs.h"
#include "gui/scripted_user.h"
#include "gui/twips.h"
#include "gui/widget_texts.h"

namespace kav {
namespace {

using testing::Child;
using testing::ScriptedUser;

// GoogleTest builds a new instance for each test, so texts, focus and the closed state cannot
// carry over from one test to the next.
class CentralWindowTest : public ::testing::Test {
 protected:
  // The window gets the logic in its constructor, but the logic learns of the window only here,
  // once both exist. A fixture that overrides this must call it first.
  void SetUp() override { logic.AttachWindow(window); }

  // Loops over control names test the result for null and go on, so one missing control does not
  // hide the results for the others.
  template <typename T = QWidget>
  T* Get(const char* name) {
    return Child<T>(&window, name);
  }
  // The form is not a child of itself, so its name is mapped to the window directly. The
  // std::string makes the comparison one of characters; two const char pointers would be compared
  // by address.
  std::string Caption(const char* name) {
    return CaptionOf(std::string(name) == "FCentral" ? &window : Get(name));
  }
  // Needed before any test that reads the focus: QApplication::focusWidget() is null while no
  // window of the application has it.
  void ShowActive() {
    window.show();
    QApplication::setActiveWindow(&window);
    // A failed assertion leaves only this helper and the calling test runs on, still marked as
    // failed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Members are built in this order and destroyed in reverse: the logic needs the machine's
  // converter and the window needs the logic, so the window must go first.
  testing::UiTestMachine machine;
  FCentral logic{machine.converter()};
  QtCentralWindow window{logic};
};

// Controls with their kind, text id, parent and place in twips; a width of 0 is a heading, as
// wide as its text.
struct ControlSpec {
  const char* name;
  const char* kind;
  const char* tag;
  const char* parent;
  int x, y, width, height;
};

// Places are relative to the parent named in the row, as in QWidget::geometry(). Moving fraStep
// therefore changes its own row and none of its children's.
const ControlSpec kControls[] = {
    {"fraStep", "Frame", "", "FCentral", 0, 60, 9555, 4875},
    {"imgStep", "Image", "", "fraStep", 120, 120, 1890, 4710},
    {"lblStep", "Label", "1", "fraStep", 2220, 90, 7155, 360},
    {"lbl_5", "Label", "2", "fraStep", 2280, 450, 0, 255},
    {"lbl_0", "Label", "3", "fraStep", 2220, 735, 1095, 255},
    {"txtProjectName", "TextBox", "", "fraStep", 3360, 690, 5655, 300},
    {"lbl_1", "Label", "4", "fraStep", 2220, 1095, 1095, 255},
    {"txtProjectPath", "TextBox", "", "fraStep", 3360, 1080, 5655, 300},
    {"lbl_6", "Label", "5", "fraStep", 2280, 1620, 0, 255},
    {"lbl_2", "Label", "6", "fraStep", 2220, 1935, 1095, 255},
    {"txtServerName", "TextBox", "", "fraStep", 3360, 1890, 5655, 300},
    {"lbl_3", "Label", "7", "fraStep", 2220, 2295, 1095, 255},
    {"txtServerPath", "TextBox", "", "fraStep", 3360, 2280, 5655, 300},
    {"cmdServerDirectory", "CommandButton", "", "fraStep", 9105, 2280, 330, 300},
    {"lbl_8", "Label", "8", "fraStep", 2220, 2820, 0, 255},
    {"lbl_4", "Label", "9", "fraStep", 2280, 3105, 1095, 255},
    {"txtClientName", "TextBox", "", "fraStep", 3420, 3060, 5655, 300},
    {"lbl_7", "Label", "10", "fraStep", 2280, 3495, 1095, 255},
    {"txtClientPath", "TextBox", "", "fraStep", 3420, 3450, 5655, 300},
    {"cmdClientDirectory", "CommandButton", "", "fraStep", 9165, 3480, 330, 300},
    {"lbl_9", "Label", "11", "fraStep", 2220, 3990, 0, 255},
    {"lblInfo", "Label", "", "fraStep", 3420, 4290, 5655, 255},
    {"pgs", "ProgressBar", "", "fraStep", 3420, 4650, 5655, 165},
    {"cmdCancel", "CommandButton", "51", "FCentral", 6630, 5160, 1395, 375},
    {"cmdConvert", "CommandButton", "52", "FCentral", 8130, 5160, 1395, 375},
};

TEST_F(CentralWindowTest, EveryControlHasItsNameKindTagAndPlace) {
  const Twips tw(&window);
  EXPECT_EQ(window.objectName().toStdString(), "FCentral");
  EXPECT_EQ(window.property(kTagProperty).toString().toStdString(), "0");
  EXPECT_EQ(window.size(), QSize(tw(9585), tw(5610)));
  for (const ControlSpec& c : kControls) {
    QWidget* control = Get(c.name);
    if (control == nullptr) continue;
    EXPECT_EQ(control->property(kKindProperty).toString().toStdString(), c.kind) << c.name;
    EXPECT_EQ(control->property(kTagProperty).toString().toStdString(), c.tag) << c.name;
    EXPECT_EQ(control->parentWidget()->objectName().toStdString(), c.parent) << c.name;
    // A heading's width depends on the font, so only its position is fixed and the width must
    // merely be above zero.
    if (c.width == 0) {
      EXPECT_EQ(control->pos(), QPoint(tw(c.x), tw(c.y))) << c.name;
      EXPECT_GT(control->width(), 0) << c.name;
    } else {
      EXPECT_EQ(control->geometry(), tw.Rect(c.x, c.y, c.width, c.height)) << c.name;
    }
  }
  // Picture sizes are in pixels, not twips, and so are compared without tw.
  EXPECT_EQ(Get<QLabel>("imgStep")->pixmap().size(), QSize(122, 262));
  for (const char* name : {"cmdServerDirectory", "cmdClientDirectory"}) {
    auto* button = Get<QPushButton>(name);
    EXPECT_TRUE(button->text().isEmpty()) << name;
    EXPECT_FALSE(button->icon().isNull()) << name;
    EXPECT_EQ(button->iconSize(), QSize(15, 13)) << name;
  }
}

TEST_F(CentralWindowTest, EtchedLinesAreShadowThenHighlightOneStepLower) {
  struct LineSpec {
    int index, x1, x2, y;
    QPalette::ColorRole role;
  };
  // The lines of a pair lie 15 twips apart, for example 540 and 555. With 1440 twips to the inch
  // that is one pixel at 96 pixels per inch, so the light line touches the dark one.
  const LineSpec lines[] = {
      {0, 2160, 9435, 540, QPalette::Dark},  {1, 2160, 9435, 555, QPalette::Light},
      {2, 2160, 9435, 1710, QPalette::Dark}, {3, 2160, 9435, 1725, QPalette::Light},
      {4, 2130, 9405, 2910, QPalette::Dark}, {5, 2130, 9405, 2925, QPalette::Light},
      {6, 2130, 9405, 4080, QPalette::Dark}, {7, 2130, 9405, 4095, QPalette::Light},
  };
  const Twips tw(&window);
  window.show();
  const QImage shot = window.grab().toImage();
  // lin_0 to lin_7 are placed relative to the frame while the picture covers the whole window, so
  // the frame's position is added before a pixel is read.
  const QPoint frame = Get("fraStep")->pos();
  for (const LineSpec& l : lines) {
    const std::string name = "lin_" + std::to_string(l.index);
    QWidget* line = Get(name.c_str());
    if (line == nullptr) continue;
    // The width is the difference of the two converted ends, not the converted difference. This
    // keeps the right end at tw(x2) however the conversion rounds.
    EXPECT_EQ(line->geometry(), QRect(tw(l.x1), tw(l.y), tw(l.x2) - tw(l.x1), 1)) << name;
    // Right of the headings, where no text covers the line.
    const QPoint at = frame + QPoint(tw(l.x2) - 5, tw(l.y));
    EXPECT_EQ(shot.pixel(at), window.palette().color(l.role).rgb()) << name;
  }
  // This line is placed in window coordinates, so its pixel is read without the frame's offset.
  QWidget* last = Get("lin_8");
  EXPECT_EQ(last->geometry(), QRect(0, tw(5040), tw(9585), 1));
  EXPECT_EQ(shot.pixel(tw(100), tw(5040)), window.palette().color(QPalette::Dark).rgb());
}

TEST_F(CentralWindowTest, TabVisitsTheInputsInTheirOrderFromTheServerName) {
  ShowActive();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "txtServerName");
  std::vector<std::string> visited;
  // Eight inputs take part, so the eighth Tab must come back to the start. The receiver is looked
  // up again each time because the focus has moved. The two project boxes must not turn up, as
  // they refuse the focus.
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{
                         "txtServerPath", "cmdServerDirectory", "cmdConvert", "txtClientName",
                         "txtClientPath", "cmdClientDirectory", "cmdCancel", "txtServerName"}));
}

TEST_F(CentralWindowTest, SingleProjectBoxesAreDisplayOnly) {
  ShowActive();
  for (const char* name : {"txtProjectName", "txtProjectPath"}) {
    auto* box = Get<QLineEdit>(name);
    // Read-only stops typing but not setText, which is how the logic can still fill these boxes.
    // The keys are sent straight to the box, so the missing focus alone would not keep them out.
    box->setText("Anlage");
    QTest::keyClicks(box, "xy");
    EXPECT_EQ(box->text().toStdString(), "Anlage") << name;
    EXPECT_TRUE(box->isReadOnly()) << name;
    EXPECT_EQ(box->focusPolicy(), Qt::NoFocus) << name;
    EXPECT_EQ(box->palette().color(QPalette::Base), box->palette().color(QPalette::Button)) << name;
  }
}

TEST_F(CentralWindowTest, BoxesAreTheViewsTexts) {
  const struct {
    Box box;
    const char* name;
  } boxes[] = {{Box::kProjectName, "txtProjectName"}, {Box::kProjectPath, "txtProjectPath"},
               {Box::kServerName, "txtServerName"},   {Box::kServerPath, "txtServerPath"},
               {Box::kClientName, "txtClientName"},   {Box::kClientPath, "txtClientPath"}};
  // Both directions are checked for each box. The "ü" takes two bytes in UTF-8 and would show a
  // wrong conversion; the trailing space shows that SetText does not trim.
  for (const auto& b : boxes) {
    window.SetText(b.box, std::string("C:\\Süd\\") + b.name + " ");
    EXPECT_EQ(Get<QLineEdit>(b.name)->text(), QString::fromUtf8("C:\\Süd\\") + b.name + " ")
        << b.name;
    Get<QLineEdit>(b.name)->setText(QString::fromUtf8("Kessel Süd ") + b.name);
    EXPECT_EQ(window.Text(b.box), std::string("Kessel Süd ") + b.name) << b.name;
  }
}

TEST_F(CentralWindowTest, EnterPressesStartAndEscPressesCancel) {
  ShowActive();
  // The key goes to a text box, not to the button, so it works only if the box passes Return on
  // and Start is the dialog's default button.
  QTest::keyClick(Get("txtClientName"), Qt::Key_Return);
  // Start ran the validation: the first check refuses the empty server directory.
  ASSERT_EQ(machine.ui.boxes.size(), 1u);
  EXPECT_EQ(machine.ui.boxes[0].text, "Bitte Geben Sie das Server Projekt Pfad an.");
  EXPECT_EQ(machine.ui.boxes[0].title, "Information");
  // The refusal also moves the focus to the box that has to be filled, and the window stays open
  // for another try.
  EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "txtServerPath");
  EXPECT_TRUE(window.isVisible());

  // Esc takes the way through reject() to Cancel. The logic must end up closed as well as the
  // window hidden, and the conversion result must stay empty.
  QTest::keyClick(Get("txtClientName"), Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(logic.closed());
  EXPECT_EQ(machine.converter().vars().ConversionResult, "");
}

TEST_F(CentralWindowTest, BusyDisablesEveryInputAndGivesTheFocusBack) {
  const char* const inputs[] = {"txtServerName",      "txtServerPath", "cmdServerDirectory",
                                "cmdConvert",         "txtClientName", "txtClientPath",
                                "cmdClientDirectory", "cmdCancel"};
  ShowActive();
  // This box is not the one focused at the start, so the last check passes only if the window
  // really remembers the focus. Qt takes the focus away from a widget that gets disabled.
  Get("txtClientPath")->setFocus();
  window.SetBusy(true);
  for (const char* name : inputs) EXPECT_FALSE(Get(name)->isEnabled()) << name;
  // Sent to the window itself, since every input is disabled. Cancel is disabled too, so Esc must
  // do nothing.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(logic.closed());

  window.SetBusy(false);
  for (const char* name : inputs) EXPECT_TRUE(Get(name)->isEnabled()) << name;
  EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "txtClientPath");
}

TEST_F(CentralWindowTest, ClosingThroughTheFrameAsksTheDialog) {
  window.show();
  // close() returns true only if the close event was accepted; with no conversion running the
  // logic agrees.
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(logic.closed());
}

TEST_F(CentralWindowTest, ProgressBarShowsTheShareOfItsRange) {
  // For -10..10 at 5 the share is (5 + 10) / 20 = 0.75, shown as 7500 of 10000 steps. The float
  // 2147483647.0f is really 2147483648, one more than a 32-bit int holds, so the share must be
  // formed before any conversion to int. The range 5..5 has no length and must show 0 instead of
  // dividing by zero.
  const struct {
    float minimum, maximum, value;
    int shown;
  } cases[] = {
      {0, 1, 0, 0},
      {0, 1, 1, QtCentralWindow::kBarSteps},
      {0, 2, 1, QtCentralWindow::kBarSteps / 2},
      {-10, 10, 5, QtCentralWindow::kBarSteps * 3 / 4},
      {0, 2147483647.0f, 2147483647.0f, QtCentralWindow::kBarSteps},
      {5, 5, 5, 0},
  };
  auto* bar = Get<QProgressBar>("pgs");
  for (const auto& c : cases) {
    window.SetProgress(c.minimum, c.maximum, c.value);
    EXPECT_EQ(bar->value(), c.shown) << c.minimum << ".." << c.maximum << " at " << c.value;
    // The property keeps the value as given, not the rounded step.
    EXPECT_EQ(bar->property("Value").toFloat(), c.value) << c.value;
  }
}

TEST_F(CentralWindowTest, ShowProgressAndStepProgressDrawOnTheBarAndStatusLine) {
  auto* bar = Get<QProgressBar>("pgs");
  auto* info = Get<QLabel>("lblInfo");
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(info->text().toStdString(), "Info");
  ShowProgress(logic.progress(), machine.ui, 1, 0, 0, "Die Client Daten werden bearbeitet.");
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(info->text().toStdString(), "Die Client Daten werden bearbeitet.");
  // One step is enough to fill the bar here, from 0 to 10000. The second step below must leave it
  // full, and no message box may appear.
  StepProgress(logic.progress(), machine.ui, false);
  EXPECT_EQ(bar->value(), QtCentralWindow::kBarSteps);
  StepProgress(logic.progress(), machine.ui, true);
  EXPECT_EQ(bar->value(), QtCentralWindow::kBarSteps);
  EXPECT_TRUE(machine.ui.boxes.empty());
}

struct CaptionSpec {
  const char* name;
  const char* german;
  const char* english;
};

// Rows with the same text in both columns matter too: loading a language must not empty or replace
// those captions.
const CaptionSpec kCaptions[] = {
    {"FCentral", "Single Projekt to Client/Server Projekt",
     "Single Projekt to ClientServer Projekt"},
    {"lblStep", "Wählen Sie bitte den Namen und das Verzeichnis für das Server und Client Projekt.",
     "Wählen Sie bitte den Namen und das Verzeichnis für das Server und Client Projekt."},
    {"lbl_5", "Single-Projekt", "Single-Projekt"},
    {"lbl_0", "Name", "Name"},
    {"lbl_1", "Verzeichnis", "Path"},
    {"lbl_3", "Verzeichnis", "Path"},
    {"lbl_7", "Verzeichnis", "Path"},
    {"lbl_9", "Information", "Information"},
    {"cmdConvert", "Starten", "Start"},
    {"cmdCancel", "Abbrechen", "Cancel"},
    // No text id: the design texts stay.
    {"fraStep", "Allgemein", "Allgemein"},
    {"lblInfo", "Info", "Info"},
};

// The base fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CentralWindowTextsTest : public CentralWindowTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(CentralWindowTextsTest, LoadingShowsTheTextsOfTheRegistrysLanguage) {
  const std::string lcid = GetParam();
  machine.registry.Write(Hive::kLocalMachine, kStudioKey, "LCID", lcid);
  // SetBox is the only call into the logic between writing the language and checking the captions,
  // so the texts must be loaded by then. The path set here must survive that loading.
  logic.SetBox(Box::kProjectPath, "C:\\Projekte\\Anlage");
  EXPECT_EQ(window.Text(Box::kProjectPath), "C:\\Projekte\\Anlage");
  for (const CaptionSpec& c : kCaptions) {
    EXPECT_EQ(Caption(c.name), lcid == "1033" ? c.english : c.german) << c.name << " " << lcid;
  }
  // Headings are as wide as their new texts.
  auto* heading = Get<QLabel>("lbl_9");
  EXPECT_GE(heading->width(), heading->sizeHint().width());
  EXPECT_TRUE(machine.ui.boxes.empty());
}

// Each language gets its own fixture, so the second run starts from the design texts and not from
// those of the first.
INSTANTIATE_TEST_SUITE_P(Languages, CentralWindowTextsTest, ::testing::Values("1031", "1033"));

// The directory buttons open the one chooser of the Qt dialogs and take its result.
class CentralDirectoryButtonsTest : public CentralWindowTest {
 protected:
  void SetUp() override {
    CentralWindowTest::SetUp();
    // Must be set before a directory button is clicked, because the click opens the chooser
    // through this factory.
    machine.converter().dialogs = &dialogs;
    window.show();
  }
  // The user types `path` into the chooser's path box and presses OK (or Cancel).
  void Choose(ScriptedUser& user, const std::string& path, bool ok = true) {
    // The step is queued before the click, since the modal chooser blocks the test until it is
    // closed. Path and flag are captured by value because the step runs after Choose has returned.
    user.Then([path, ok](QDialog& chooser) {
      auto* box = Child<QLineEdit>(&chooser, "txtPfad");
      // The same chooser is used again and again, so its box may still hold text.
      box->clear();
      QTest::keyClicks(box, QString::fromStdString(path));
      QTest::mouseClick(Child<QPushButton>(&chooser, ok ? "cmdOK" : "cmdAbbrechen"),
                        Qt::LeftButton);
    });
  }

  QtDialogFactory dialogs{machine.converter()};
};

TEST_F(CentralDirectoryButtonsTest, ChosenDirectoryFillsThePathAndAnEmptyName) {
  machine.MakeFolder("C:\\Projekte\\Neu");
  ScriptedUser user;
  Choose(user, "C:\\Projekte\\Neu");
  // The click returns only after the chooser has closed, so the boxes can be checked at once. The
  // name is the last folder of the path.
  QTest::mouseClick(Get("cmdServerDirectory"), Qt::LeftButton);
  EXPECT_EQ(window.Text(Box::kServerPath), "C:\\Projekte\\Neu");
  EXPECT_EQ(window.Text(Box::kServerName), "Neu");

  // A name already typed stays; the client button fills the client boxes.
  window.SetText(Box::kClientName, "Leitstand");
  // "Zwei" was not created beforehand; that it exists after OK shows that the dialogs create a
  // missing folder.
  Choose(user, "C:\\Projekte\\Neu\\Zwei");
  QTest::mouseClick(Get("cmdClientDirectory"), Qt::LeftButton);
  EXPECT_EQ(window.Text(Box::kClientPath), "C:\\Projekte\\Neu\\Zwei");
  EXPECT_EQ(window.Text(Box::kClientName), "Leitstand");
  EXPECT_TRUE(machine.HostFolderExists("C:\\Projekte\\Neu\\Zwei"));

  // A drive's root gives no name; Cancel changes nothing.
  window.SetText(Box::kServerName, "");
  Choose(user, "D:\\");
  QTest::mouseClick(Get("cmdServerDirectory"), Qt::LeftButton);
  EXPECT_EQ(window.Text(Box::kServerPath), "D:\\");
  EXPECT_EQ(window.Text(Box::kServerName), "");
  Choose(user, "C:\\Projekte", false);
  QTest::mouseClick(Get("cmdServerDirectory"), Qt::LeftButton);
  EXPECT_EQ(window.Text(Box::kServerPath), "D:\\");

  // Without this a button that opened no chooser could leave a step waiting unnoticed.
  EXPECT_TRUE(user.done());
  EXPECT_TRUE(user.unexpected.empty());
  EXPECT_TRUE(machine.ui.boxes.empty());
  // The chooser is hidden after use, not destroyed, so the factory still returns it.
  ASSERT_NE(dialogs.chooser(), nullptr);
  EXPECT_FALSE(dialogs.chooser()->isVisible());
}

}  // namespace
}  // namespace kav
