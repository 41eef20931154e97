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
