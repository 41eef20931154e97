// The recording user interface: what it records, and that a question nobody scripted fails the
// test instead of being answered silently.
#include "fixtures/recording_user_interface.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav {
namespace {

TEST(RecordingUserInterfaceTest, AnswersQuestionsFromTheScriptInOrder) {
  RecordingUserInterface ui;
  ui.answers = {Answer::kCancel, Answer::kOk};
  EXPECT_EQ(ui.MessageBox("Info", Buttons::kOk, ""), Answer::kOk);  // takes no answer
  EXPECT_EQ(ui.MessageBox("First?", Buttons::kOkCancel, "Question"), Answer::kCancel);
  EXPECT_EQ(ui.MessageBox("Second?", Buttons::kOkCancel, "Question"), Answer::kOk);
  ASSERT_EQ(ui.boxes.size(), 3u);
  EXPECT_EQ(ui.boxes[0].text, "Info");
  EXPECT_EQ(ui.boxes[0].buttons, Buttons::kOk);
  EXPECT_EQ(ui.boxes[0].title, "");
  EXPECT_EQ(ui.boxes[2].text, "Second?");
  EXPECT_EQ(ui.boxes[2].title, "Question");
  EXPECT_TRUE(ui.answers.empty());
}

TEST(RecordingUserInterfaceTest, AnUnscriptedQuestionFailsTheTestWithItsTextAndIsCancelled) {
  RecordingUserInterface ui;
  Answer answer = Answer::kOk;
  EXPECT_NONFATAL_FAILURE(
      answer = ui.MessageBox("Overwrite C:\\Out?", Buttons::kOkCancel, "Question"),
      "a question that no answer was scripted for: \"Overwrite C:\\Out?\"");
  // Cancel overwrites nothing, whatever the test goes on to do.
  EXPECT_EQ(answer, Answer::kCancel);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Overwrite C:\\Out?");

  // So does a question after the script has run out.
  ui.answers = {Answer::kOk};
  EXPECT_EQ(ui.MessageBox("One?", Buttons::kOkCancel, ""), Answer::kOk);
  EXPECT_NONFATAL_FAILURE(ui.MessageBox("Two?", Buttons::kOkCancel, ""), "\"Two?\"");
}

TEST(RecordingUserInterfaceTest, ShowsEachBoxAndPumpToItsWatchers) {
  RecordingUserInterface ui;
  std::vector<std::string> seen;
  ui.on_box = [&](const RecordedBox& box) { seen.push_back(box.text); };
  ui.on_pump = [&] { seen.push_back("pump"); };
  ui.MessageBox("a", Buttons::kOk, "");
  ui.PumpMessages();
  ui.PumpMessages();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "pump", "pump"}));
  EXPECT_EQ(ui.pumps, 2);
}

}  // namespace
}  // namespace kav
