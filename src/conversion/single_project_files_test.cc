#include "conversion/single_project_files.h"

#include <gtest/gtest.h>

namespace kav {
namespace {

// The client step looks for the single project's files again only where the designer project
// its database names can bring in files that the check of the input did not find.
TEST(SingleProjectFiles, FindsMoreOnlyThroughAnotherGroup) {
  struct Case {
    const char* designer_project;
    bool finds_more;
  };
  const Case cases[] = {
      {"", false},
      {"Anlage.vbp", false},
      {"Other.vbp", false},
      {"Anlage.vbg", false},
      {"ANLAGE.VBG", false},
      {"Other.vbg", true},
      {"Sub\\Anlage.vbg", true},
      {"Anlage.vbg.vbp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindsMoreThanTheUsualNames("Anlage", c.designer_project), c.finds_more)
        << c.designer_project;
  }
}

}  // namespace
}  // namespace kav
