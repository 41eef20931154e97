// The fault-injecting wrappers: which call fails, with what, and how a crash ends a child.
#include "fixtures/fault_injection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "files/linux_file_system.h"
#include "fixtures/vb_project_builder.h"

namespace kav::testing {
namespace {

TEST(GlobMatchTest, MatchesStarsAndQuestionMarksWithoutCase) {
  // Stars may match nothing and must let the rest of the pattern reach the end of the text: "*a*b"
  // fails on "xxaxxbxxa" because an "a" follows the last "b", while a question mark needs exactly
  // one character, so "a?c" refuses "ac".
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } const kCases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"~kav-*.tmp", "~kav-S1.vbp.123.0a0b0c0d.tmp", true},
      {"~kav-*.tmp", "~kav-S1.vbp", false},
      {"*.kav-journal", "S1.KAV-JOURNAL", true},
      {"C:\\Out\\*\\C1.vbg", "c:\\out\\Client\\C1.vbg", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxa", false},
      {"", "x", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

// Members are built in declaration order, so drives must precede files and real, and real and plan
// must precede fs. Tests arm plan after fs exists and the wrapper still obeys it. Setup and checks
// made through files bypass fs and so do not advance the plan's call count.
class FaultyFileSystemTest : public ::testing::Test {
 protected:
  TestDrives drives;
  VbProjectBuilder files{drives};
  LinuxFileSystem real{drives.prefix()};
  FaultPlan plan;
  FaultyFileSystem fs{real, plan};
};

TEST_F(FaultyFileSystemTest, FailsTheChosenCallWithThePlatformsErrorAndForwardsTheOthers) {
  plan.FailCall(2);
  fs.WriteFile("C:\\a.txt", "one");
  try {
    fs.WriteFile("C:\\b.txt", "two");
    ADD_FAILURE() << "the second call did not fail";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kDiskFull);
    EXPECT_EQ(e.description(), "Disk full: C:\\b.txt");
  }
  // A call whose contract says it never raises answers as a failing host call does.
  plan.FailMatching("FileSystem::FileExists", "*a.txt");
  EXPECT_FALSE(fs.FileExists("C:\\a.txt"));
  EXPECT_EQ(fs.ReadFile("C:\\a.txt"), "one");
  EXPECT_FALSE(files.Exists("C:\\b.txt"));
  // Two writes, the FileExists and the ReadFile make four: failed calls count too, while the check
  // through files does not.
  EXPECT_EQ(plan.calls(), 4u);
  ASSERT_EQ(plan.failed().size(), 2u);
  EXPECT_EQ(plan.failed()[0].operation, "FileSystem::WriteFile");
  // Indexes start at 1 and run over all calls on fs, so the failed FileExists is call 3 although
  // it is only the second failure.
  EXPECT_EQ(plan.failed()[1].index, 3u);
}

TEST_F(FaultyFileSystemTest, ARuleRaisesTheErrorItNamesOrElseThePlatformsFault) {
  files.Write("C:\\W\\a.txt", "a");
  plan.FailMatching("FileSystem::ReadFile", "C:\\W\\a.txt", err::kPermissionDenied,
                    "Permission denied: C:\\W\\a.txt");
  plan.FailMatching("FileSystem::WriteFile", "*\\b.txt");
  // The first matching rule decides; a call chosen by index fails with the platform's fault.
  plan.FailMatching("FileSystem::*", "*", err::kDiskNotReady, "Disk not ready");
  // Call 4 is the last row of the table below, a read of a.txt that the first rule would also
  // match. Getting error 57 instead of 70 shows that the index wins over the rules. The rows must
  // therefore run in this order, with no other call on fs before them.
  plan.FailCall(4);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* error;
  } const kCases[] = {
      {"a rule's own error", [&] { fs.ReadFile("C:\\W\\a.txt"); },
       "70 Permission denied: C:\\W\\a.txt"},
      {"the platform's fault", [&] { fs.WriteFile("C:\\W\\b.txt", "b"); },
       "61 Disk full: C:\\W\\b.txt"},
      {"a later rule", [&] { fs.DeleteFile("C:\\W\\a.txt"); }, "71 Disk not ready"},
      {"the index", [&] { fs.ReadFile("C:\\W\\a.txt"); }, "57 Device I/O error: C:\\W\\a.txt"},
  };
  for (const Case& c : kCases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::to_string(e.number()) + " " + e.description(), c.error) << c.what;
    }
  }
  // A call that never raises answers as a failing host call does, whatever error its rule names.
  EXPECT_FALSE(fs.FileExists("C:\\W\\a.txt"));
  // The refused DeleteFile never reached the disk, so the file keeps its content.
  EXPECT_EQ(files.Read("C:\\W\\a.txt"), "a");
  EXPECT_FALSE(files.Exists("C:\\W\\b.txt"));
  // Four from the table and the FileExists caught by the catch-all rule.
  EXPECT_EQ(plan.failed().size(), 5u);
}

TEST_F(FaultyFileSystemTest, ACrashEndsTheChildAtItsCallAndNothingAfterItRuns) {
  const ChildOutcome outcome = RunInChild(
      [&](int out) {
        // Armed inside the child, so the crash is planned for the process that makes the calls.
        plan.CrashAtCall(2);
        fs.WriteFile("C:\\a.txt", "one");
        WriteField(out, "after the first");
        fs.WriteFile("C:\\b.txt", "two");
        WriteField(out, "after the second");
      },
      60);
  EXPECT_EQ(outcome.end, ChildOutcome::End::kCrashed);
  // The field written before the crash still reaches the parent.
  EXPECT_EQ(ReadFields(outcome.output), std::vector<std::string>{"after the first"});
  EXPECT_TRUE(files.Exists("C:\\a.txt"));
  EXPECT_FALSE(files.Exists("C:\\b.txt"));
}

TEST(RunInChildTest, TellsASignalFromAnExit) {
  EXPECT_EQ(RunInChild([](int) { ::_exit(3); }, 60).code, 3);
  // (SIGKILL leaves no core file behind.)
  const ChildOutcome killed = RunInChild([](int) { ::raise(SIGKILL); }, 60);
  EXPECT_EQ(killed.end, ChildOutcome::End::kSignalled);
  // For a signalled child the code is the signal's number, for an exit it is the exit status.
  EXPECT_EQ(killed.code, SIGKILL);
}

}  // namespace
}  // namespace kav::testing
