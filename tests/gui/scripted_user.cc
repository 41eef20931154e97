/*
 * Plays a user for tests whose dialogs block the calling code. A filter on the whole application
 * notices a dialog being shown and, from that dialog's own event loop, answers it with the next
 * queued step. Steps must therefore be queued before the call that opens the window, in the order
 * of opening. Message boxes are recorded as they appear; a dialog with no step left is noted as
 * unexpected and closed, so that the test can fail instead of hanging. The steps reach widgets by
 * object name, with simulated keys and mouse clicks.
 */
#include "gui/scripted_user.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace kav::testing {

// The application has to exist already; a filter on it sees the events of all objects in its
// thread.
ScriptedUser::ScriptedUser() { qApp->installEventFilter(this); }

ScriptedUser::~ScriptedUser() {
  // A user made a child of the application goes while the application itself is going.
  if (QCoreApplication::instance() != nullptr) qApp->removeEventFilter(this);
}

ScriptedUser& ScriptedUser::Then(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedUser& ScriptedUser::Answer(QMessageBox::StandardButton button) {
  return Then([button](QDialog& window) {
    auto* box = qobject_cast<QMessageBox*>(&window);
    ASSERT_NE(box, nullptr) << "expected a message box, got " << window.objectName().toStdString();
    QAbstractButton* target = box->button(button);
    ASSERT_NE(target, nullptr) << "the box has no such button: " << box->text().toStdString();
    target->click();
  });
}

ScriptedUser& ScriptedUser::Ok(std::function<void(QMessageBox&)> check) {
  return Then(ClickOk(std::move(check)));
}

ScriptedUser::Step ClickOk(std::function<void(QMessageBox&)> check) {
  return [check](QDialog& window) {
    auto* box = qobject_cast<QMessageBox*>(&window);
    ASSERT_NE(box, nullptr) << "expected a message box, got " << window.objectName().toStdString();
    // The check runs while the box is still open, before the click ends it.
    if (check) check(*box);
    box->button(QMessageBox::Ok)->click();
  };
}

void TypeInputs(QWidget& central, const ConversionInputs& inputs) {
  Type(&central, "txtServerName", inputs.server_name);
  Type(&central, "txtServerPath", inputs.server_path);
  Type(&central, "txtClientName", inputs.client_name);
  Type(&central, "txtClientPath", inputs.client_path);
}

ScriptedUser::Step TypeAndStart(ConversionInputs inputs) {
  // The inputs are copied into the step, since it runs long after this call has returned.
  return [inputs](QDialog& central) {
    TypeInputs(central, inputs);
    Click(&central, "cmdConvert");
  };
}

bool ScriptedUser::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    auto* window = qobject_cast<QDialog*>(watched);
    // A dialog embedded in another widget is not a window and takes no step. One that is hidden
    // and shown again takes another.
    if (window != nullptr && window->isWindow()) {
      if (auto* box = qobject_cast<QMessageBox*>(window)) {
        SeenBox seen{box->windowTitle().toStdString(), box->text().toStdString(), {}, box->icon()};
        for (QAbstractButton* button : box->buttons()) {
          // Just two labels are kept: a Yes button, for example, is recorded as OK.
          seen.buttons.push_back(box->standardButton(button) == QMessageBox::Cancel ? "Cancel"
                                                                                    : "OK");
        }
        boxes.push_back(std::move(seen));
      }
      // Acted on from the window's own loop, once it is up.
      QPointer<QDialog> guard(window);
      // With the window as context the timer dies with it. A window already hidden when the timer
      // fires uses up no step, which stays for the next one.
      QTimer::singleShot(0, window, [this, guard] {
        if (guard != nullptr && guard->isVisible()) Act(guard);
      });
    }
  }
  return QObject::eventFilter(watched, event);
}

void ScriptedUser::Act(QDialog* window) {
  if (steps_.empty()) {
    unexpected.push_back(window->objectName().isEmpty() ? window->metaObject()->className()
                                                        : window->objectName().toStdString());
    // A message box is closed through its escape button, so its caller receives a regular answer.
    if (auto* box = qobject_cast<QMessageBox*>(window); box != nullptr && box->escapeButton()) {
      box->escapeButton()->click();
    } else {
      window->reject();
    }
    return;
  }
  // The step leaves the queue before it runs, because it may open another dialog. That dialog
  // calls Act again inside this call and must find the following step at the front.
  Step step = std::move(steps_.front());
  steps_.pop_front();
  step(*window);
}

void Type(QWidget* window, const char* name, const std::string& text) {
  auto* box = Child<QLineEdit>(window, name);
  if (box == nullptr) return;
  // The old text is removed first; the new one arrives key by key, so validators and edit signals
  // work as for a real user.
  box->clear();
  QTest::keyClicks(box, QString::fromStdString(text));
}

void Click(QWidget* window, const char* name) {
  auto* button = Child<QAbstractButton>(window, name);
  // If the click opens a modal dialog, this returns only after that dialog is closed.
  if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton);
}

bool NoWindowOpen() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Qt also lists hidden top-level widgets, so existing alone does not count as open.
    if (window->isVisible()) return false;
  }
  return true;
}

QWidget* FindWindow(const char* object_name) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Finds hidden windows too; the result is null if none has the name.
    if (window->objectName() == QLatin1String(object_name)) return window;
  }
  return nullptr;
}

}  // namespace kav::testing
