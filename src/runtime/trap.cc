/*
 * Trap turns an exception from a procedure's body into a number and a description, then shows them
 * in one box unless the number is the silent one. Skip drops RuntimeError and std::bad_alloc
 * without a message, and its result tells whether the step ran through.
 */
#include "runtime/trap.h"

#include <new>
#include <string>

#include "runtime/error.h"

namespace kav {

std::string ShortenForMessage(std::string_view text) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each character begins with a byte that is no UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested before the character is counted, so exactly 1000 pass uncut. At the 1001st, i is at
    // its first byte, so the cut does not split a character.
    if (characters == kMaxMessageCharacters) return std::string(text.substr(0, i)) + "\u2026";
    ++characters;
  }
  return std::string(text);
}

std::string TrapText(int number, int blanks, std::string_view description) {
  std::string text = std::to_string(number);
  text.append(static_cast<size_t>(blanks), ' ');
  text.append(ShortenForMessage(description));
  return text;
}

bool Trap(UserInterface& ui, std::string_view procedure, int blanks,
          const std::function<bool()>& body, int silent_error) {
  int number = 0;
  std::string description;
  // The specific types come first: std::exception is a base of both and would report them as
  // internal errors.
  try {
    return body();
  } catch (const RuntimeError& e) {
    number = e.number();
    description = e.description();
  } catch (const std::bad_alloc&) {
    number = err::kOutOfMemory;
    description = "Out of memory";
  } catch (const std::exception& e) {
    number = err::kInternal;
    description = std::string("Internal error: ") + e.what();
  }
  if (silent_error != 0 && number == silent_error) return false;
  ui.MessageBox(TrapText(number, blanks, description), Buttons::kOk, procedure);
  return false;
}

bool Skip(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const RuntimeError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace kav
