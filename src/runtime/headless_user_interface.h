// The user interface of the command line: message boxes are printed to stderr as "Title: text";
// a question (OK/Cancel) is asked on the terminal, answered OK by --yes, and answered Cancel when
// there is no terminal, so that nothing is overwritten unasked.
#pragma once

#include <cstdio>
#include <string>

#include "runtime/user_interface.h"

namespace kav {

class HeadlessUserInterface : public UserInterface {
 public:
  // `in` is the terminal to ask on, or nullptr when there is none.
  HeadlessUserInterface(std::FILE* out, std::FILE* in, bool assume_yes)
      : out_(out), in_(in), assume_yes_(assume_yes) {}

  Answer MessageBox(std::string_view text, Buttons buttons, std::string_view title) override;
  void PumpMessages() override {}

 private:
  std::FILE* out_;
  std::FILE* in_;
  bool assume_yes_;
};

}  // namespace kav
