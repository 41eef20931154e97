// A user interface for tests: records every message box and answers from a script.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_interface.h"

namespace kav {

struct RecordedBox {
  std::string text;
  Buttons buttons;
  std::string title;  // as passed; "" means the application's title
};

class RecordingUserInterface : public UserInterface {
 public:
  Answer MessageBox(std::string_view text, Buttons buttons, std::string_view title) override {
    boxes.push_back({std::string(text), buttons, std::string(title)});
    if (on_box) on_box(boxes.back());
    if (buttons == Buttons::kOk) return Answer::kOk;
    if (answers.empty()) {
      unexpected_questions.push_back(std::string(text));
      return default_answer;
    }
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void PumpMessages() override {
    ++pumps;
    if (on_pump) on_pump();
  }

  std::vector<RecordedBox> boxes;
  // Answers for OK/Cancel questions, in order; an unscripted question gets `default_answer` and
  // is listed in `unexpected_questions`.
  std::deque<Answer> answers;
  Answer default_answer = Answer::kOk;
  std::vector<std::string> unexpected_questions;
  int pumps = 0;
  // Called for every box while it is open, and at every pump (events arriving meanwhile).
  std::function<void(const RecordedBox&)> on_box;
  std::function<void()> on_pump;
};

}  // namespace kav
