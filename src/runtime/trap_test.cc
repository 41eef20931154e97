/*
 * Checks the text, title and buttons of a trap message, the silent error, the length limit, and
 * that Skip survives a failing step. The recording user interface keeps the boxes so that the
 * tests can count and read them.
 */
#include "runtime/trap.h"

#include <gtest/gtest.h>

#include "fixtures/recording_user_interface.h"
#include "runtime/error.h"

namespace kav {
namespace {

TEST(Trap, ShowsNumberBlanksAndDescriptionTitledWithTheProcedure) {
  RecordingUserInterface ui;
  bool result = Trap(ui, "CreatePath", kFiveBlanks,
                     []() -> bool { Raise(err::kPathNotFound, "Path not found: C:\\x"); });
  EXPECT_FALSE(result);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "76     Path not found: C:\\x");
  EXPECT_EQ(ui.boxes[0].title, "CreatePath");
  EXPECT_EQ(ui.boxes[0].buttons, Buttons::kOk);
}

TEST(Trap, PassesTheResultAndKeepsASilentErrorQuiet) {
  RecordingUserInterface ui;
  EXPECT_TRUE(Trap(ui, "P", kThreeBlanks, [] { return true; }));
  EXPECT_FALSE(Trap(
      ui, "ReplaceInFile", kThreeBlanks, []() -> bool { Raise(err::kPermissionDenied, "x"); },
      err::kPermissionDenied));
  // Checked before the next call, so that the one box found below must come from the logic_error.
  EXPECT_TRUE(ui.boxes.empty());
  // A std::logic_error is no RuntimeError, so it takes the internal-error path: number 51, with
  // what() after the prefix.
  EXPECT_FALSE(Trap(ui, "P", kThreeBlanks, []() -> bool { throw std::logic_error("boom"); }));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "51   Internal error: boom");
}

TEST(Trap, ShowsAtMostAThousandCharactersOfADescription) {
  // 999 letters leave room for one more character, which puts the cases right at the limit: "b"
  // makes 1000 and is shown whole, while "bc" makes 1001 and loses its "c" to the ellipsis.
  const std::string a999(999, 'a');
  struct Case {
    std::string description;
    std::string shown;
  } cases[] = {
      {a999 + "b", a999 + "b"},
      {a999 + "bc", a999 + "b\u2026"},
      {std::string(10'000'000, 'x'), std::string(1000, 'x') + "\u2026"},
      // Characters, not bytes: "\u00e4" is two bytes, "\U0001F600" four.
      {a999 + "\u00e4", a999 + "\u00e4"},
      {a999 + "\u00e4\U0001F600", a999 + "\u00e4\u2026"},
      {a999 + "\U0001F600\u00e4", a999 + "\U0001F600\u2026"},
  };
  for (const Case& c : cases) {
    RecordingUserInterface ui;
    Trap(ui, "P", kThreeBlanks, [&]() -> bool { Raise(err::kFileNotFound, c.description); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "53   " + c.shown) << c.description.size();
  }
}

TEST(Skip, SwallowsARunTimeError) {
  int after = 0;
  EXPECT_FALSE(Skip([] { Raise(err::kFileNotFound, "x"); }));
  EXPECT_TRUE(Skip([&] { ++after; }));
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace kav
