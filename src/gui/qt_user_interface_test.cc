/*
 * Drives the real message box through a scripted user: an action is queued, the blocking call
 * opens the box, the action closes it, and the recorded box is compared with the table row. A
 * second test checks that one pump delivers a timer callback that is already due.
 */
#include "gui/qt_user_interface.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "gui/scripted_user.h"

namespace kav {
namespace {

using testing::ScriptedUser;

// The rows pair the closing action with its answer: Escape expects kCancel when there is a Cancel
// button but kOk when OK stands alone. The last row also expects a CR and a CR LF to become one
// line feed each, with no blank line from the pair.
TEST(QtUserInterfaceTest, BoxesHaveNoIconTheirTitleAndButtons) {
  enum class Act { kOk, kCancel, kEscape };
  const struct {
    const char* text;
    Buttons buttons;
    const char* title;
    Act act;
    Answer answer;
    const char* shown_title;
    const char* shown_text;
    std::vector<std::string> shown_buttons;
  } cases[] = {
      {"Fertig", Buttons::kOk, "Info", Act::kOk, Answer::kOk, "Info", "Fertig", {"OK"}},
      {"Weiter?",
       Buttons::kOkCancel,
       "Question",
       Act::kOk,
       Answer::kOk,
       "Question",
       "Weiter?",
       {"OK", "Cancel"}},
      {"Weiter?",
       Buttons::kOkCancel,
       "Question",
       Act::kCancel,
       Answer::kCancel,
       "Question",
       "Weiter?",
       {"OK", "Cancel"}},
      {"Weiter?",
       Buttons::kOkCancel,
       "",
       Act::kEscape,
       Answer::kCancel,
       "KavSingleToClientServer",
       "Weiter?",
       {"OK", "Cancel"}},
      {"Eins\rZwei\r\nDrei",
       Buttons::kOk,
       "",
       Act::kEscape,
       Answer::kOk,
       "KavSingleToClientServer",
       "Eins\nZwei\nDrei",
       {"OK"}},
  };
  for (const auto& c : cases) {
    ScriptedUser user;
    // Queued before the box opens, because MessageBox blocks in exec() until something closes it.
    user.Then([&](QDialog& window) {
      auto& box = static_cast<QMessageBox&>(window);
      switch (c.act) {
        case Act::kOk:
          box.button(QMessageBox::Ok)->click();
          break;
        case Act::kCancel:
          box.button(QMessageBox::Cancel)->click();
          break;
        case Act::kEscape:
          QTest::keyClick(&box, Qt::Key_Escape);
          break;
      }
    });
    QtUserInterface ui;
    EXPECT_EQ(ui.MessageBox(c.text, c.buttons, c.title), c.answer) << c.text;
    // An ASSERT, since the lines below index boxes[0].
    ASSERT_EQ(user.boxes.size(), 1u) << c.text;
    EXPECT_EQ(user.boxes[0].title, c.shown_title) << c.text;
    EXPECT_EQ(user.boxes[0].text, c.shown_text) << c.text;
    EXPECT_EQ(user.boxes[0].buttons, c.shown_buttons) << c.text;
    EXPECT_EQ(user.boxes[0].icon, QMessageBox::NoIcon) << c.text;
    EXPECT_TRUE(user.unexpected.empty()) << c.text;
    EXPECT_TRUE(testing::NoWindowOpen()) << c.text;
  }
}

TEST(QtUserInterfaceTest, PumpingDeliversWaitingEvents) {
  bool delivered = false;
  // A zero timer fires only from the event loop, so the flag stays false until the pump runs.
  QTimer::singleShot(0, [&] { delivered = true; });
  QtUserInterface ui;
  ui.PumpMessages();
  EXPECT_TRUE(delivered);
}

}  // namespace
}  // namespace kav
