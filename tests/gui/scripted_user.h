// A scripted user of the real windows. Whenever a dialog window is shown (a message box, the
// conversion dialog, the chooser), the next step of the script gets it, run from that window's own
// modal loop, as a user would act on it. Every message box shown is recorded. A dialog for which
// no step is left is recorded as unexpected and closed (a box with its Escape button, any other
// dialog with reject), so a test never hangs on a window nobody answers.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kav::testing {

struct SeenBox {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // "OK", "Cancel", in the box's order
  QMessageBox::Icon icon;
};

class ScriptedUser : public QObject {
 public:
  using Step = std::function<void(QDialog& window)>;

  ScriptedUser();
  ~ScriptedUser() override;

  ScriptedUser& Then(Step step);
  // A step for a message box: clicks its `button`.
  ScriptedUser& Answer(QMessageBox::StandardButton button);
  // Answers the box with OK; `check` looks at the box first.
  ScriptedUser& Ok(std::function<void(QMessageBox&)> check = {});

  bool done() const { return steps_.empty(); }

  std::vector<SeenBox> boxes;
  // Object names (or class names) of the dialogs shown when no step was left.
  std::vector<std::string> unexpected;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Act(QDialog* window);

  std::deque<Step> steps_;
};

// The four inputs of a conversion dialog.
struct ConversionInputs {
  std::string server_name = "S1";
  std::string server_path = "C:\\Out\\Server";
  std::string client_name = "C1";
  std::string client_path = "C:\\Out\\Client";
};
// Types the inputs into the conversion dialog `central`.
void TypeInputs(QWidget& central, const ConversionInputs& inputs = {});
// A step for the conversion dialog: types the inputs and presses Start.
ScriptedUser::Step TypeAndStart(ConversionInputs inputs = {});
// A step for a message box: `check` looks at it, then OK is clicked.
ScriptedUser::Step ClickOk(std::function<void(QMessageBox&)> check = {});

// Types `text` into the text box `name` of `window` (emptied first), key by key.
void Type(QWidget* window, const char* name, const std::string& text);
// Clicks the button `name` of `window` with the mouse.
void Click(QWidget* window, const char* name);
// True when no top-level window is visible.
bool NoWindowOpen();

// The top-level window of that object name, or nullptr.
QWidget* FindWindow(const char* object_name);
// A child of `window` by object name; fails the test when there is none.
template <typename T>
T* Child(QWidget* window, const char* object_name) {
  T* child = window->findChild<T*>(QString::fromLatin1(object_name));
  if (child == nullptr) ADD_FAILURE() << "no control " << object_name;
  return child;
}

}  // namespace kav::testing
