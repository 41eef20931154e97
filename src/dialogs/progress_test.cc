#include "dialogs/progress.h"

#include <gtest/gtest.h>

#include "fixtures/fake_central_view.h"
#include "fixtures/recording_user_interface.h"

namespace kav {
namespace {

using testing::FakeCentralView;
using Drawn = FakeCentralView::Progress;

TEST(Progress, ShowsAnEmptyBarThenStepsItFull) {
  FakeCentralView view;
  RecordingUserInterface ui;
  ProgressDisplay pgs(view);

  ShowProgress(pgs, ui, 1, 0, 0, "Die Client Daten werden bearbeitet.");
  // Minimum, then maximum, then value, each drawn as it is set.
  EXPECT_EQ(view.drawn, (std::vector<Drawn>{{0, 100, 0}, {0, 1, 0}, {0, 1, 0}}));
  EXPECT_EQ(view.info, "Die Client Daten werden bearbeitet.");
  EXPECT_EQ(ui.pumps, 91);

  StepProgress(pgs, ui, false);
  EXPECT_EQ(view.drawn.back(), (Drawn{0, 1, 1}));
  EXPECT_EQ(ui.pumps, 91);

  // A full bar stays full; nothing is reported.
  view.drawn.clear();
  StepProgress(pgs, ui, true);
  EXPECT_TRUE(view.drawn.empty());
  EXPECT_EQ(pgs.value(), 1);
  EXPECT_EQ(ui.pumps, 182);
  EXPECT_TRUE(ui.boxes.empty());

  // The next phase starts empty again.
  ShowProgress(pgs, ui, 1, 0, 0, "Die Server Daten werden bearbeitet.");
  EXPECT_EQ(view.drawn.back(), (Drawn{0, 1, 0}));
  EXPECT_EQ(view.info, "Die Server Daten werden bearbeitet.");
}

TEST(Progress, KeepsWhatTheBarRefusesAndGoesOn) {
  struct Case {
    int32_t maximum, minimum, value;
    Drawn expected;
  } cases[] = {
      // From 0..1 at 1: the minimum 5 is above the old maximum and is refused before the
      // maximum is set; the rest is taken.
      {10, 5, 7, {0, 10, 7}},
      {1, 0, 2, {0, 1, 1}},      // a value above the maximum keeps the old one
      {1, 0, -1, {0, 1, 1}},     // and one below the minimum
      {-3, 0, 0, {0, 1, 0}},     // a maximum below the minimum keeps the old maximum
      {1, 1, 1, {1, 1, 1}},      // an empty range holds its one value
      {8, -2, -2, {-2, 8, -2}},  // negative bounds
  };
  for (const Case& c : cases) {
    FakeCentralView view;
    RecordingUserInterface ui;
    ProgressDisplay pgs(view);
    ShowProgress(pgs, ui, 1, 0, 1, "");
    ShowProgress(pgs, ui, c.maximum, c.minimum, c.value, "x");
    Drawn now{pgs.minimum(), pgs.maximum(), pgs.value()};
    EXPECT_EQ(now, c.expected) << c.maximum << "," << c.minimum << "," << c.value;
    EXPECT_EQ(view.drawn.back(), c.expected) << c.maximum << "," << c.minimum << "," << c.value;
    EXPECT_EQ(view.info, "x");
    EXPECT_TRUE(ui.boxes.empty());
  }
}

TEST(Progress, PullsTheValueIntoANarrowerRange) {
  FakeCentralView view;
  ProgressDisplay pgs(view);
  ASSERT_TRUE(pgs.SetValue(50));
  EXPECT_TRUE(pgs.SetMaximum(10));
  EXPECT_EQ(view.drawn.back(), (Drawn{0, 10, 10}));
  EXPECT_TRUE(pgs.SetMinimum(10));
  EXPECT_FALSE(pgs.SetMinimum(11));
  EXPECT_EQ(view.drawn.back(), (Drawn{10, 10, 10}));
}

}  // namespace
}  // namespace kav
