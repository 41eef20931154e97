/*
 * Exercises the copying of a project or project group into a client directory, from the parsing of
 * one group line up to the written files. The first three tests call the pure helpers directly
 * with tables of inputs. The others share a fixture that holds a simulated machine: a test seeds
 * files there, runs the creation step, then compares the resulting files, the hand-off and the
 * recorded message boxes. Seeding, and any snapshot of the source tree, must come before the call,
 * since the snapshot is the reference that shows the sources unchanged.
 */
#include "conversion/client_group_file.h"

#include <gtest/gtest.h>

#include "converter/converter.h"
#include "fixtures/fake_central_view.h"
#include "fixtures/vb_project_builder.h"
#include "runtime/error.h"

namespace kav {
namespace {

using testing::VbProjectBuilder;
using testing::VbTestMachine;

// The cases fix the parsing at its edges. The value begins after the last "=", so "a=b.vbp" yields
// "b.vbp". The startup key matches without regard to case or outer blanks, but a blank before "="
// makes the line an ordinary member. A rooted "\Rooted.vbp" counts as relative and is simply
// joined, giving a doubled backslash and the folder "C:\P\". "C:x.vbp" has a drive but no
// separator, so the whole value is its short name. The ANSI byte \374 comes out as the two UTF-8
// bytes \303\274.
TEST(ParseGroupLine, LocatesTheMemberFile) {
  struct Case {
    std::string_view line;
    bool startup;
    std::string_view file, folder, short_name;
  } cases[] = {
      {"StartupProject=Single1.vbp", true, "C:\\P\\Single1.vbp", "C:\\P", "Single1.vbp"},
      {"  startupproject=Lib\\x.vbp  ", true, "C:\\P\\Lib\\x.vbp", "C:\\P\\Lib", "x.vbp"},
      {"Project=..\\Shared\\Tools.vbp", false, "C:\\P\\..\\Shared\\Tools.vbp", "C:\\P\\..\\Shared",
       "Tools.vbp"},
      {"Project=Lib/Lib.vbp", false, "C:\\P\\Lib/Lib.vbp", "C:\\P\\Lib", "Lib.vbp"},
      {"Project=D:\\Libs\\Abs.vbp", false, "D:\\Libs\\Abs.vbp", "D:\\Libs", "Abs.vbp"},
      {"Project=\\\\srv\\share\\Net.vbp", false, "\\\\srv\\share\\Net.vbp", "\\\\srv\\share",
       "Net.vbp"},
      {"Project=\\Rooted.vbp", false, "C:\\P\\\\Rooted.vbp", "C:\\P\\", "Rooted.vbp"},
      {"Project=C:x.vbp", false, "C:x.vbp", "C:", "C:x.vbp"},
      {"Project=a=b.vbp", false, "C:\\P\\b.vbp", "C:\\P", "b.vbp"},
      {"StartupProject =x.vbp", false, "C:\\P\\x.vbp", "C:\\P", "x.vbp"},
      {"Project=S\374d.vbp", false, "C:\\P\\S\303\274d.vbp", "C:\\P", "S\303\274d.vbp"},
  };
  for (const Case& c : cases) {
    std::optional<GroupMember> member = ParseGroupLine(c.line, "C:\\P");
    ASSERT_TRUE(member) << c.line;
    EXPECT_EQ(member->startup, c.startup) << c.line;
    EXPECT_EQ(member->file, c.file) << c.line;
    EXPECT_EQ(member->folder, c.folder) << c.line;
    EXPECT_EQ(member->short_name, c.short_name) << c.line;
  }
  EXPECT_FALSE(ParseGroupLine("VBGROUP 5.0", "C:\\P"));
  EXPECT_FALSE(ParseGroupLine("", "C:\\P"));
}

TEST(IsSubfolderName, AcceptsOneLevelOnly) {
  for (std::string_view name : {"Lib", "Tools", "a.b", ".x", "S\303\274d"}) {
    EXPECT_TRUE(IsSubfolderName(name)) << name;
  }
  // ". ." is refused because stripping trailing dots and blanks in any mix leaves nothing; ".x"
  // above passes because its dot is not trailing.
  for (std::string_view name : {"", ".", "..", "...", " ", ". .", "a\\b", "a/b", "C:", "x:y"}) {
    EXPECT_FALSE(IsSubfolderName(name)) << name;
  }
}

TEST(MemberFolders, GivesEachBaseNameAFolderOfItsOwn) {
  MemberFolders folders;
  std::vector<std::string> taken;
  for (std::string_view base : {"Common", "common", "Lib", "COMMON", "Common_2", "Süd", "SÜD"}) {
    taken.push_back(folders.Take(base));
  }
  // Results keep the spelling of the base that was passed in, while the comparison ignores case.
  // "COMMON" finds both "common" and "common_2" taken and gets "_3". A base that itself reads
  // "Common_2" collides with the name generated earlier and becomes "Common_2_2". The last pair
  // shows that case folding covers letters beyond ASCII.
  EXPECT_EQ(taken, (std::vector<std::string>{"Common", "common_2", "Lib", "COMMON_3", "Common_2_2",
                                             "Süd", "SÜD_2"}));
}

class ClientGroupTest : public ::testing::Test {
 protected:
  ClientGroupTest() {
    view.project_name = "Single1";
    view.project_path = "C:\\Projects\\Single1";
    view.client_name = "Client1";
    view.client_path = "C:\\Clients\\Client1";
    files.MakeFolder("C:\\Clients\\Client1");
  }
  // Drops the returned bool, so a test of the result has to call the function itself. The request
  // is taken from the view on each call, which lets a test change the view's fields between two
  // calls.
  void Create(std::string_view designer_project) {
    CreateClientDesignerProject(c, view.Request(), designer_project, hand_off);
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const RecordedBox& box : m.ui.boxes) texts.push_back(box.title + ": " + box.text);
    return texts;
  }

  // Must stay ahead of the two references below: members are initialised in declaration order, and
  // both references are bound through this object.
  VbTestMachine m;
  VbProjectBuilder& files = m.files;
  LoadedConverter& c = m.converter();
  testing::FakeCentralView view;
  ClientHandOff hand_off;
};

TEST_F(ClientGroupTest, CopiesASingleProjectUnderTheClientName) {
  files.WriteProject();
  Create("Whatever.vbp");  // the name of a single project is not used
  EXPECT_FALSE(files.Exists("C:\\Clients\\Client1\\Client1.vbg"));
  // The line breaks on both sides make the search match a whole line, not a part of a longer one
  // such as a value that merely contains the name.
  EXPECT_NE(files.Read("C:\\Clients\\Client1\\Client1.vbp").find("\r\nName=\"Client1\"\r\n"),
            std::string::npos);
  EXPECT_TRUE(files.Exists("C:\\Clients\\Client1\\FStart.frm"));
  EXPECT_EQ(hand_off.FormulaProjectFile, "");
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST_F(ClientGroupTest, WritesTheClientGroupAndCopiesEveryMemberButTheFormulaProject) {
  files.WriteGroup("C:\\Projects\\Single1", "Single1", "Single1.vbg",
                   {"StartupProject=Single1.vbp", "Project=Single1 Formula.vbp",
                    "Project=Lib\\Lib.vbp", "Project=..\\Shared\\Tools.vbp"});
  const auto projects = files.Snapshot("C:\\Projects");
  Create("Single1.vbg");

  EXPECT_EQ(files.Read("C:\\Clients\\Client1\\Client1.vbg"),
            VbProjectBuilder::Lines({"VBGROUP 5.0", "StartupProject=Client1.vbp",
                                     "Project=Lib\\Lib.vbp", "Project=Tools\\Tools.vbp"}));
  EXPECT_EQ(hand_off.FormulaProjectFile, "C:\\Projects\\Single1\\Single1 Formula.vbp");
  EXPECT_NE(files.Read("C:\\Clients\\Client1\\Client1.vbp").find("\r\nName=\"Client1\"\r\n"),
            std::string::npos);
  EXPECT_FALSE(files.Exists("C:\\Clients\\Client1\\CFormulas.cls"));
  EXPECT_EQ(files.List("C:\\Clients\\Client1\\Lib"),
            (std::vector<std::string>{"Lib.vbp", "LibForm.frm", "LibForm.frx", "LibModule.bas"}));
  EXPECT_EQ(
      files.List("C:\\Clients\\Client1\\Tools"),
      (std::vector<std::string>{"Tools.vbp", "ToolsForm.frm", "ToolsForm.frx", "ToolsModule.bas"}));
  // The copied project names its form and module without a path, as they now lie beside it, and
  // the non-ASCII description has to arrive byte for byte.
  EXPECT_EQ(files.Read("C:\\Clients\\Client1\\Tools\\Tools.vbp"),
            VbProjectBuilder::Lines(
                {"Type=OleDll", "Form=ToolsForm.frm", "Module=ToolsModule; ToolsModule.bas",
                 "Name=\"Tools\"", "ExeName32=\"Tools.exe\"",
                 std::string("Description=\"") + std::string(testing::kAnsiSample) + "\""}));
  EXPECT_EQ(files.Read("C:\\Clients\\Client1\\Tools\\ToolsForm.frm"),
            files.Read("C:\\Projects\\Shared\\ToolsForm.frm"));
  EXPECT_EQ(files.Snapshot("C:\\Projects"), projects);
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST_F(ClientGroupTest, KeepsTheOrderAndFindsMembersWhereverTheyLie) {
  files.WriteGroup(
      "C:\\Projects\\Single1", "Single1", "SINGLE1.VBG",
      {"Project=Lib\\Lib.vbp", "Project=single1 FORMULA.VBP", "StartupProject=Single1.vbp",
       "Project=D:\\Libs\\abs.VBP", "Project=\\\\srv\\share\\Net.vbp"});
  files.WriteLibraryProject("D:\\Libs", "Abs");
  files.WriteLibraryProject("\\\\srv\\share", "Net");
  Create("SINGLE1.VBG");

  // The file name of a member is the one on disk.
  EXPECT_EQ(
      files.Read("C:\\Clients\\Client1\\Client1.vbg"),
      VbProjectBuilder::Lines({"VBGROUP 5.0", "Project=Lib\\Lib.vbp", "StartupProject=Client1.vbp",
                               "Project=Abs\\Abs.vbp", "Project=Net\\Net.vbp"}));
  // The hand-off path keeps the group line's spelling, unlike the copied members. The formula
  // project is recognised although its case differs from "Single1 Formula.vbp".
  EXPECT_EQ(hand_off.FormulaProjectFile, "C:\\Projects\\Single1\\single1 FORMULA.VBP");
  EXPECT_TRUE(files.Exists("C:\\Clients\\Client1\\Abs\\Abs.vbp"));
  EXPECT_TRUE(files.Exists("C:\\Clients\\Client1\\Abs\\AbsForm.frx"));
  EXPECT_TRUE(files.Exists("C:\\Clients\\Client1\\Net\\Net.vbp"));
  EXPECT_TRUE(files.Exists("C:\\Clients\\Client1\\Client1.vbp"));
  EXPECT_TRUE(m.ui.boxes.empty());
}

// Members are judged one at a time, and a line reaches the client's group file once its copy has
// succeeded. "Foo=Bar" raises no message although "Bar" has no dot, so a missing file is detected
// before the name is checked. "Evil\...vbp" has the base name ".." and "Evil\..vbp" the base name
// "."; as subfolders they would lead to C:\Clients and to the client directory itself. A failed
// copy shows two boxes: the error from the copying step, then text 840.
TEST_F(ClientGroupTest, LeavesOutMembersThatFailAndGoesOn) {
  files.WriteGroup(
      "C:\\Projects\\Single1", "Single1", "Single1.vbg",
      {"StartupProject=Single1.vbp", "Project=Missing\\Missing.vbp", "a line without its sign",
       "Foo=Bar", "Project=Odd\\Makefile", "Project=Evil\\...vbp", "Project=Evil\\..vbp",
       "Project=Broken\\Broken.vbp", "Project=Lib\\Lib.vbp", "Project=..\\Shared\\Tools.vbp"});
  files.Write("C:\\Projects\\Single1\\Odd\\Makefile", "all:");
  files.Write("C:\\Projects\\Single1\\Evil\\...vbp", "Name=\"x\"\r\n");
  files.Write("C:\\Projects\\Single1\\Evil\\..vbp", "Name=\"x\"\r\n");
  files.Write("C:\\Clients\\Client1\\Lib\\Lib.vbp", "protected", true);
  files.WriteLibraryProject("C:\\Projects\\Single1\\Broken", "Broken");
  m.faults.FailMatching("FileSystem::ReadFile", "C:\\Projects\\Single1\\Broken\\Broken.vbp",
                        err::kDeviceIo,
                        "Device I/O error: C:\\Projects\\Single1\\Broken\\Broken.vbp");
  // Taken after the last source file is seeded, so that the comparison at the end sees changes
  // made by the call alone.
  const auto projects = files.Snapshot("C:\\Projects");
  Create("Single1.vbg");

  EXPECT_EQ(files.Read("C:\\Clients\\Client1\\Client1.vbg"),
            VbProjectBuilder::Lines(
                {"VBGROUP 5.0", "StartupProject=Client1.vbp", "Project=Tools\\Tools.vbp"}));
  // A missing member file is passed over without a message; every other member left out is
  // said (text 840: without ".", two names that can be no subfolder, two copies that failed).
  EXPECT_EQ(BoxTexts(),
            (std::vector<std::string>{
                "Information: @840", "Information: @840", "Information: @840",
                "SaveDesignerFile: 57   Device I/O error: "
                "C:\\Projects\\Single1\\Broken\\Broken.vbp",
                "Information: @840",
                "SaveDesignerFile: 70   Permission denied: C:\\Clients\\Client1\\Lib\\Lib.vbp",
                "Information: @840"}));
  EXPECT_FALSE(files.Exists("C:\\Clients\\Client1\\Broken\\Broken.vbp"));
  EXPECT_EQ(files.Read("C:\\Clients\\Client1\\Lib\\Lib.vbp"), "protected");
  EXPECT_TRUE(files.Exists("C:\\Clients\\Client1\\Tools\\Tools.vbp"));
  // Had the base name ".." been used as a folder, files would have landed in C:\Clients; these two
  // listings would show such strays outside the client directory.
  EXPECT_EQ(files.List("C:\\"), (std::vector<std::string>{"Clients", "Lib", "Projects"}));
  EXPECT_EQ(files.List("C:\\Clients"), std::vector<std::string>{"Client1"});
  EXPECT_EQ(files.Snapshot("C:\\Projects"), projects);
}

TEST_F(ClientGroupTest, SaysThatTheSingleProjectFileIsMissing) {
  // The message names Single1.vbp, not the "Whatever.vbp" passed in, because a single project's
  // file is found by the project's name.
  EXPECT_FALSE(CreateClientDesignerProject(c, view.Request(), "Whatever.vbp", hand_off));
  EXPECT_TRUE(files.List("C:\\Clients\\Client1").empty());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"CreateClientDesignerProject: 53   File not "
                                                 "found: C:\\Projects\\Single1\\Single1.vbp"});
}

TEST_F(ClientGroupTest, CopiesNothingWithoutBothGroupFiles) {
  files.WriteGroup("C:\\Projects\\Single1", "Single1", "Single1.vbg",
                   {"StartupProject=Single1.vbp", "Project=Lib\\Lib.vbp"});
  files.Write("C:\\Clients\\Client1\\Client1.vbg", "protected", true);
  Create("Single1.vbg");
  // The client's group file is written before any member is copied. When that write fails the step
  // ends there, so not even Client1.vbp appears.
  EXPECT_EQ(files.List("C:\\Clients\\Client1"), std::vector<std::string>{"Client1.vbg"});
  EXPECT_EQ(files.Read("C:\\Clients\\Client1\\Client1.vbg"), "protected");

  view.client_path = "C:\\Clients\\Client2";
  files.MakeFolder("C:\\Clients\\Client2");
  Create("Gone.vbg");
  EXPECT_EQ(files.List("C:\\Clients\\Client2"), std::vector<std::string>{"Client1.vbg"});
  // The header goes out before the single project's group is read, so a missing source leaves a
  // group file without members.
  EXPECT_EQ(files.Read("C:\\Clients\\Client2\\Client1.vbg"), "VBGROUP 5.0\r\n");
  EXPECT_EQ(hand_off.FormulaProjectFile, "");
  // Neither failure passes unsaid.
  EXPECT_EQ(
      BoxTexts(),
      (std::vector<std::string>{
          "CreateClientDesignerProject: 70   Permission denied: C:\\Clients\\Client1\\Client1.vbg",
          "CreateClientDesignerProject: 53   File not found: C:\\Projects\\Single1\\Gone.vbg"}));
}

}  // namespace
}  // namespace kav
