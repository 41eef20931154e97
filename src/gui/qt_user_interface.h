// The user interface of the windows: message boxes as Qt message boxes without an icon, and the
// message pump as one pass of Qt's event loop.
#pragma once

#include <string>
#include <string_view>

#include "runtime/user_interface.h"

class QString;

namespace kav {

class QtUserInterface : public UserInterface {
 public:
  // Shows a modal box over the active window, titled `title` (the application's title when
  // empty), with OK or OK and Cancel; OK is the default button, Esc answers Cancel (OK when it is
  // the only button).
  Answer MessageBox(std::string_view text, Buttons buttons, std::string_view title) override;
  // QCoreApplication::processEvents, once.
  void PumpMessages() override;
};

// The program's strings are UTF-8.
QString ToQString(std::string_view text);
std::string FromQString(const QString& text);

}  // namespace kav
