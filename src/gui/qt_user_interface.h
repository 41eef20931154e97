// The user interface of the windows: message boxes as Qt message boxes without an icon, and the
// message pump as one pass of Qt's event loop.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/user_interface.h"

class QMessageBox;
class QString;

namespace kav {

class QtUserInterface : public UserInterface {
 public:
  // Called with each box once it is on screen, inside its modal loop; it must end the box (click
  // a button). Lets tests answer the real boxes.
  using Answerer = std::function<void(QMessageBox& box)>;

  // Shows a modal box over the active window, titled `title` (the application's title when
  // empty), with OK or OK and Cancel; OK is the default button, Esc answers Cancel (OK when it is
  // the only button).
  Answer MessageBox(std::string_view text, Buttons buttons, std::string_view title) override;
  // QCoreApplication::processEvents, once.
  void PumpMessages() override;

  void set_answerer(Answerer answerer) { answerer_ = std::move(answerer); }

 private:
  Answerer answerer_;
};

// The program's strings are UTF-8.
QString ToQString(std::string_view text);
std::string FromQString(const QString& text);

}  // namespace kav
