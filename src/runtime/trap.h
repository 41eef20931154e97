// The error trap of the converter's procedures.
#pragma once

#include <functional>
#include <string_view>

#include "runtime/user_interface.h"

namespace kav {

// Runs `body` and returns its result. A run-time error inside it shows one message box, OK only:
// the error number, `blanks` blanks and the description, titled `procedure`; the result is then
// false. An error whose number is `silent_error` (when not 0) gives false without a message.
// Other exceptions are reported the same way as internal errors, so nothing escapes.
bool Trap(UserInterface& ui, std::string_view procedure, int blanks,
          const std::function<bool()>& body, int silent_error = 0);

// Runs one step of a skip-on-failure procedure: a run-time error is swallowed. Returns true when
// the step ran without one.
bool Skip(const std::function<void()>& step);

// The text of a trap message, "<number><blanks><description>", the description shortened by
// ShortenForMessage.
std::string TrapText(int number, int blanks, std::string_view description);

// The most characters of a text a message shows. Descriptions name the object they concern, and
// that may be a value read from a file (a designer project entry, a member line) of any length:
// a message box of megabytes helps nobody and freezes the window.
inline constexpr size_t kMaxMessageCharacters = 1000;
// `text` when it has at most kMaxMessageCharacters characters (UTF-8 code points), else its
// first kMaxMessageCharacters characters and "…".
std::string ShortenForMessage(std::string_view text);

// Blank counts of the trap messages.
inline constexpr int kFiveBlanks = 5;
inline constexpr int kThreeBlanks = 3;

}  // namespace kav
