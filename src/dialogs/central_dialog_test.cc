/*
 * Drives the conversion dialog's handlers against a fake window and a scripted directory chooser,
 * then checks the boxes, the message shown and the shared ConversionResult. The fixture wires
 * converter, chooser, view and dialog together, so a test sets the chooser's answer or the view's
 * fields, calls a click handler and reads the view back.
 */
#include "dialogs/central_dialog.h"

#include <gtest/gtest.h>

#include "dialogs/dialog_factory.h"
#include "fixtures/fake_central_view.h"
#include "fixtures/ui_test_machine.h"

namespace kav {
namespace {

using testing::FakeCentralView;
using testing::UiTestMachine;

// A chooser that hands back a scripted directory, as the real one does through
// SelectedDirectory ("" after its Cancel).
struct ScriptedChooser : DialogFactory {
  explicit ScriptedChooser(LoadedConverter& c) : converter(c) {}
  // No window is made here: the tests attach their fake view themselves.
  std::unique_ptr<CentralWindow> CreateCentral(FCentral&) override { return nullptr; }
  void ShowChooser() override {
    ++shown;
    converter.vars().SelectedDirectory = answer;
  }
  LoadedConverter& converter;
  std::string answer;
  int shown = 0;
};

// Member order matters: the machine comes first because chooser and dialog are built from its
// converter. The view must be attached before any handler runs, since the handlers use the window
// pointer unchecked.
class CentralDialogTest : public ::testing::Test {
 protected:
  CentralDialogTest() : chooser(m.converter()), dialog(m.converter()) {
    m.converter().dialogs = &chooser;
    dialog.AttachWindow(view);
  }
  UiTestMachine m;
  ScriptedChooser chooser;
  FakeCentralView view;
  FCentral dialog;
};

TEST_F(CentralDialogTest, ChoosingADirectoryFillsThePathAndAnEmptyName) {
  m.MakeFolder("C:\\Projekte\\Neu");
  struct Case {
    const char* chosen;
    const char* name_before;
    const char* path_after;
    const char* name_after;
  } cases[] = {
      {"C:\\Projekte\\Neu", "", "C:\\Projekte\\Neu", "Neu"},
      {"C:\\Projekte\\Neu", "Typed", "C:\\Projekte\\Neu", "Typed"},
      {"C:\\", "", "C:\\", ""},  // a drive's root gives no name
      // Judged by the folder the path reaches: these are the root, or the folder Neu.
      {"C:\\.", "", "C:\\.", ""},
      {"C:\\Projekte\\..", "", "C:\\Projekte\\..", ""},
      {"C:\\Projekte\\Neu\\.", "", "C:\\Projekte\\Neu\\.", "Neu"},
      {"C:\\Projekte\\Neu\\Tief\\..", "", "C:\\Projekte\\Neu\\Tief\\..", "Neu"},
      {"C:/Projekte/Neu", "", "C:/Projekte/Neu", "Neu"},
      {"", "", "old", ""},                                     // Cancel changes nothing
      {"C:\\Projekte\\Fehlt", "", "C:\\Projekte\\Fehlt", ""},  // a folder that is not there
  };
  // The path is stored before a name is derived, so the missing folder Fehlt still fills the path
  // box while the name stays empty. With "Typed" the name box is written back unchanged.
  for (const auto& c : cases) {
    // These starting values reveal stray writes: "old" must survive a Cancel, and "client" must
    // survive every click on the server's button.
    view.server_path = "old";
    view.server_name = c.name_before;
    view.client_path = "client";
    chooser.answer = c.chosen;
    dialog.cmdServerDirectory_Click();
    EXPECT_EQ(view.server_path, c.path_after) << c.chosen;
    EXPECT_EQ(view.server_name, c.name_after) << c.chosen;
    EXPECT_EQ(view.client_path, "client") << c.chosen;
  }
  chooser.answer = "C:\\Projekte\\Neu";
  view.client_name = "";
  dialog.cmdClientDirectory_Click();
  EXPECT_EQ(view.client_path, "C:\\Projekte\\Neu");
  EXPECT_EQ(view.client_name, "Neu");
}

TEST_F(CentralDialogTest, AFailedValidationLeavesTheDialogOpenAsTyped) {
  view.client_name = "C1";
  dialog.cmdConvert_Click();
  // Stops the test here if no box came up, as the next line reads the first one.
  ASSERT_EQ(m.ui.boxes.size(), 1u);
  EXPECT_EQ(m.ui.boxes[0].text, "Bitte Geben Sie das Server Projekt Pfad an.");
  EXPECT_EQ(view.focus, Box::kServerPath);
  EXPECT_FALSE(view.closed);
  // The handler returns on the failed check before it sets the busy state or builds anything.
  EXPECT_FALSE(view.busy);
  EXPECT_EQ(view.client_name, "C1");
  EXPECT_EQ(m.converter().vars().ConversionResult, "");
}

TEST_F(CentralDialogTest, SettingABoxLoadsTheDialogFirst) {
  // A new dialog with its own window shows the unloaded state: SetBox has to run Form_Load first
  // and only then store the text.
  FCentral fresh(m.converter());
  FakeCentralView window;
  fresh.AttachWindow(window);
  EXPECT_FALSE(fresh.loaded());
  fresh.SetBox(Box::kProjectPath, "C:\\P");
  EXPECT_TRUE(fresh.loaded());
  EXPECT_EQ(window.project_path, "C:\\P");
  fresh.cmdCancel_Click();
  EXPECT_TRUE(window.closed);
  EXPECT_EQ(m.converter().vars().ConversionResult, "");
}

}  // namespace
}  // namespace kav
