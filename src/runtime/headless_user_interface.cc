/*
 * Prints a box as one line of text and, when there is a choice, settles the answer from
 * assume_yes_, a missing input stream or a typed letter, in that order.
 */
#include "runtime/headless_user_interface.h"

#include <cctype>

namespace kav {

Answer HeadlessUserInterface::MessageBox(std::string_view text, Buttons buttons,
                                         std::string_view title) {
  std::string_view shown_title = title.empty() ? kApplicationTitle : title;
  // A string_view need not end in a zero byte, so the precision limits what is read.
  std::fprintf(out_, "%.*s: %.*s\n", static_cast<int>(shown_title.size()), shown_title.data(),
               static_cast<int>(text.size()), text.data());
  if (buttons == Buttons::kOk) {
    std::fflush(out_);
    return Answer::kOk;
  }
  if (assume_yes_) {
    std::fputs("[OK] (--yes)\n", out_);
    std::fflush(out_);
    return Answer::kOk;
  }
  if (in_ == nullptr) {
    std::fputs("[Cancel] (no terminal to ask; --yes answers OK)\n", out_);
    std::fflush(out_);
    return Answer::kCancel;
  }
  for (;;) {
    std::fputs("[O]K or [C]ancel? ", out_);
    std::fflush(out_);
    char line[64];
    // End of input cancels, since asking again would loop forever.
    if (std::fgets(line, sizeof line, in_) == nullptr) return Answer::kCancel;
    int c = std::tolower(static_cast<unsigned char>(line[0]));
    if (c == 'o' || c == 'y') return Answer::kOk;
    if (c == 'c' || c == 'n') return Answer::kCancel;
  }
}

}  // namespace kav
