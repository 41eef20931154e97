// What the fuzz targets found, each as the smallest run that shows it (DISABLED_ while not yet
// mended). The inputs that found them are kept in fuzz/regressions/<target>/ and replayed by
// scripts/fuzz-smoke.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/fakes.h"
#include "fixtures/memory_file_system.h"
#include "fixtures/recording_user_interface.h"
#include "fixtures/vb_project_builder.h"
#include "vbproject/copy_designer_files.h"

namespace kav::testing {
namespace {

// A member file whose name begins with a blank ("Sub\ Module1.bas", a name Windows allows) was
// copied under that name, but the line written for it ("Module=Module1;  Module1.bas") is read
// back with its value trimmed, as PlanMemberLine and every reader of project files trim it: the
// new project named a file that was not there. (fuzz/regressions/project_file/
// member_name_with_leading_blank.vbp; found by the project_file target.)
TEST(FuzzRegressions, TheLineOfACopiedMemberNamesTheFileCopied) {
  MemoryFileSystem fs("C");
  MapRegistry registry;
  RecordingUserInterface ui;
  ManualClock clock;
  NoDatabases engine;
  LoadedConverter converter(Ports{fs, registry, ui, clock, engine});
  fs.Put("C:\\Src\\P.vbp",
         "Type=Exe\r\nModule=Module1; Sub\\ Module1.bas\r\nForm=Sub\\ F.frm\r\nName=\"P\"\r\n");
  fs.Put("C:\\Src\\Sub\\ Module1.bas", "Attribute VB_Name = \"Module1\"\r\n");
  fs.Put("C:\\Src\\Sub\\ F.frm", "Begin VB.Form F\r\nEnd\r\n");

  ASSERT_TRUE(
      SaveDesignerFile(converter, "C:\\Src", "P", "C:\\Dst", "New", kVb6Project, "", "", ""));

  const std::string written = fs.ReadFile("C:\\Dst\\New.vbp");
  for (std::string_view line : SplitLines(written)) {
    std::optional<MemberPlan> plan = PlanMemberLine(line, "C:\\Dst", converter.copy_state);
    if (!plan) continue;
    EXPECT_TRUE(fs.FileExists(plan->source_dir + "\\" + plan->files.front()))
        << line << " names " << plan->files.front() << "; the copy holds: " << written;
  }
}

}  // namespace
}  // namespace kav::testing
