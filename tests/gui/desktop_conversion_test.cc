// Whole conversions in the real windows: the conversion dialog typed into and started, the
// message boxes shown as Qt shows them and answered by a scripted user.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <filesystem>
#include <string>

#include "fixtures/conversion_fixture.h"
#include "gui/central_window.h"
#include "gui/desktop_converter.h"
#include "gui/scripted_user.h"

namespace kav::testing {
namespace {

// The controls checked as one group: off while a conversion runs, on again after the overwrite
// question is cancelled. Edits and buttons are mixed, so the loops look them up as plain QWidget.
constexpr const char* kInputs[] = {"txtServerName",      "txtServerPath", "cmdServerDirectory",
                                   "cmdConvert",         "txtClientName", "txtClientPath",
                                   "cmdClientDirectory", "cmdCancel"};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  // The event is counted and then handed to the base class, whose filter returns false, so the
  // widget still gets it and draws as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// Each test gets its own machine and its own script, so files written or windows answered in one
// test cannot affect another.
class DesktopConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.InstallStudio();
    m.AddSingleProject({});
  }
  ConversionMachine m;
  ScriptedUser user;
};

TEST_F(DesktopConversionTest, TypedAndStartedInTheWindow) {
  // Lives in the test body because two steps share it: the first installs it on the bar, the
  // second reads the count.
  PaintCounter bar_paints;
  // Steps are queued before Convert is called, because the windows they act on exist only while it
  // runs.
  user.Then([&](QDialog& central) {
    EXPECT_EQ(central.objectName().toStdString(), "FCentral");
    EXPECT_EQ(Child<QLineEdit>(&central, "txtProjectName")->text().toStdString(), "Single1");
    EXPECT_EQ(Child<QLineEdit>(&central, "txtProjectPath")->text().toStdString(),
              "C:\\Projects\\Single1");
    TypeInputs(central);
    Child<QWidget>(&central, "pgs")->installEventFilter(&bar_paints);
    Click(&central, "cmdConvert");
  });
  // Runs while the message box is still open, so the dialog behind it can be examined in its
  // converting state. It is found by name, since this step is handed only the box.
  user.Ok([&](QMessageBox& box) {
    QWidget* central = FindWindow("FCentral");
    // A failed ASSERT leaves only this lambda; the checks after Convert still run.
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(Child<QLabel>(central, "lblInfo")->text().toStdString(),
              "Die Konvertierung ist erfolgreich abgeschlossen.");
    EXPECT_EQ(Child<QProgressBar>(central, "pgs")->value(), QtCentralWindow::kBarSteps);
    // The window was drawn while the conversion ran.
    EXPECT_GT(bar_paints.paints, 0);
    // Still converting: every input is off, and neither the frame nor Esc closes the window.
    for (const char* name : kInputs)
      EXPECT_FALSE(Child<QWidget>(central, name)->isEnabled()) << name;
    // QWidget::close returns false when the widget refuses the close event.
    EXPECT_FALSE(central->close());
    QTest::keyClick(central, Qt::Key_Escape);
    EXPECT_TRUE(central->isVisible());
    EXPECT_TRUE(box.isVisible());
  });

  DesktopConverter desktop(m.drives.prefix());
  // The result joins the client and server names with a colon; the same names appear below as
  // C1.kav and S1.kav.
  EXPECT_EQ(desktop.Convert("Single1"), "C1:S1");

  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].title, "Info");
  EXPECT_EQ(user.boxes[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(user.boxes[0].icon, QMessageBox::NoIcon);
  // rfind from position 0 tests for a prefix only, because the duration that follows differs from
  // run to run.
  EXPECT_EQ(user.boxes[0].text.rfind("Der Konvertierung dauerte ca. '", 0), 0u)
      << user.boxes[0].text;
  EXPECT_TRUE(user.done());
  EXPECT_TRUE(user.unexpected.empty());
  EXPECT_TRUE(NoWindowOpen());
  EXPECT_TRUE(m.files.Exists("C:\\Out\\Client\\C1.kav"));
  EXPECT_TRUE(m.files.Exists("C:\\Out\\Server\\S1.kav"));
  // The window's conversion saves its account in both new folders, with its message.
  const std::string account = m.files.Read("C:\\Out\\Client\\ConversionAccount.json");
  // Both copies must be equal, so the parts below need to be looked for in one of them only.
  EXPECT_EQ(m.files.Read("C:\\Out\\Server\\ConversionAccount.json"), account);
  // The last part is built from the box as shown, so the account must hold the very same message,
  // measured duration included.
  for (const std::string& part :
       {std::string("\"dry_run\": false"), std::string("\"name\": \"C1\""),
        std::string("\"name\": \"S1\""), "\"text\": \"" + user.boxes[0].text + "\""}) {
    EXPECT_NE(account.find(part), std::string::npos) << part;
  }
}

TEST_F(DesktopConversionTest, CancellingTheOverwriteQuestionKeepsTheDialogThenCancelEndsIt) {
  // One file is enough to make the server folder non-empty, which brings up the question.
  m.files.Write("C:\\Out\\Server\\alt.txt", "alt");
  user.Then([&](QDialog& central) {
    TypeInputs(central);
    Click(&central, "cmdConvert");
    // Back from the question: nothing converted, the dialog as typed and usable.
    EXPECT_TRUE(central.isVisible());
    EXPECT_EQ(Child<QLineEdit>(&central, "txtClientName")->text().toStdString(), "C1");
    for (const char* name : kInputs)
      EXPECT_TRUE(Child<QWidget>(&central, name)->isEnabled()) << name;
    // The dialog stays open after the question, so the step has to end it itself for Convert to
    // return.
    Click(&central, "cmdCancel");
  });
  // Queued second but used while the first step is still inside its click on cmdConvert.
  user.Answer(QMessageBox::Cancel);

  DesktopConverter desktop(m.drives.prefix());
  EXPECT_EQ(desktop.Convert("Single1"), "");

  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].title, "Question");
  EXPECT_EQ(user.boxes[0].text,
            "Die ausgewählte Verzeichnis für Server Projekt ist nicht leer, es können eventuell "
            "Dateien überschrieben werden. Wollen Sie trotzdem weiter machen?");
  // The extra parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(user.boxes[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_TRUE(user.done());
  EXPECT_TRUE(user.unexpected.empty());
  EXPECT_TRUE(NoWindowOpen());
  // Cancelling leaves no trace: not even the client folder has been created.
  EXPECT_FALSE(m.files.Exists("C:\\Out\\Client"));
}

TEST_F(DesktopConversionTest, AMissingProjectShowsItsMessageAndNoDialog) {
  // Only a message box is scripted, as no dialog should appear for an unknown project.
  user.Ok();
  DesktopConverter desktop(m.drives.prefix());
  EXPECT_EQ(desktop.Convert("Nope"), "");
  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].title, "Information");
  EXPECT_EQ(user.boxes[0].text, "Die angegebene Single Projekt ist nicht vorhanden.");
  EXPECT_TRUE(user.unexpected.empty());
  EXPECT_TRUE(NoWindowOpen());
}

TEST_F(DesktopConversionTest, TheChooserReportsADriveWithoutMediumOnTwoLines) {
  // A link to a target that does not exist gives a drive letter that is listed but cannot be
  // opened.
  std::filesystem::create_directory_symlink("/nonexistent-kav-medium",
                                            m.drives.prefix() + "/dosdevices/e:");
  std::string drive_text;
  // The steps nest: the click here opens the chooser for the next step, and choosing the drive
  // there brings up the box answered by the last one.
  user.Then([&](QDialog& central) {
    Click(&central, "cmdServerDirectory");
    // The chooser was cancelled, so the path stays empty.
    EXPECT_EQ(Child<QLineEdit>(&central, "txtServerPath")->text().toStdString(), "");
    Click(&central, "cmdCancel");
  });
  user.Then([&](QDialog& chooser) {
    EXPECT_EQ(chooser.objectName().toStdString(), "FVerzeichnisAuswahl");
    auto* drives = Child<QComboBox>(&chooser, "drvAuswahl");
    // Matched by its start because the entry may hold more than the letter; the full text is kept
    // for comparing with the message.
    const int e = drives->findText("e:", Qt::MatchStartsWith);
    ASSERT_GE(e, 0);
    drive_text = drives->itemText(e).toStdString();
    drives->setCurrentIndex(e);
    EXPECT_TRUE(chooser.isVisible());
    Click(&chooser, "cmdAbbrechen");
  });
  user.Ok();

  DesktopConverter desktop(m.drives.prefix());
  EXPECT_EQ(desktop.Convert("Single1"), "");
  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].title, "KavSingleToClientServer");
  // drive_text is filled in by the chooser step, so it can be used only after Convert has
  // returned.
  EXPECT_EQ(user.boxes[0].text, "Das Laufwerk '" + drive_text +
                                    "' ist nicht bereit.\nBitte legen Sie in das Laufwerk das "
                                    "entsprechende Speichermedium ein.");
  EXPECT_TRUE(user.done());
  EXPECT_TRUE(user.unexpected.empty());
  EXPECT_TRUE(NoWindowOpen());
}

}  // namespace
}  // namespace kav::testing
