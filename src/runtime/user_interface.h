// The user-interface port: message boxes and the message pump.
#pragma once

#include <string>
#include <string_view>

namespace kav {

enum class Buttons { kOk, kOkCancel };
enum class Answer { kOk, kCancel };

// Title shown by a message box that has no title of its own.
inline constexpr std::string_view kApplicationTitle = "KavSingleToClientServer";

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Shows a message box without an icon and waits for the answer. An empty `title` shows the
  // application's title. A box with only an OK button always answers kOk.
  virtual Answer MessageBox(std::string_view text, Buttons buttons, std::string_view title) = 0;

  // Lets the window system process the events that are waiting, once (one pass of the loop).
  virtual void PumpMessages() = 0;
};

}  // namespace kav
