/*
 * Drives the project copier from its pure text steps up to whole copies. The extension table, the
 * line rewriting and the member plans are checked without a file. The CopyTest fixture then
 * handles single member lines on a simulated machine with its own file system, message boxes and
 * injected faults. The SaveDesignerFile tests run a complete copy there and compare the new
 * project file, the target folder, the boxes shown and a snapshot of the source. Expected project
 * files are mostly the source lines with a small map of changes laid over them, so a line missing
 * from the map must come through unchanged.
 */
#include "vbproject/copy_designer_files.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>

#include "converter/converter.h"
#include "fixtures/vb_project_builder.h"
#include "runtime/error.h"

namespace kav {
namespace {

using testing::FormText;
using testing::kAnsiSample;
using testing::VbProjectBuilder;
using testing::VbProjectOptions;
using testing::VbTestMachine;

// Copies each piece into its own string, because the argument is often the temporary result of a
// file read and views into it would dangle once the full expression ends.
std::vector<std::string> LinesOf(std::string_view bytes) {
  std::vector<std::string> lines;
  for (std::string_view line : SplitLines(bytes)) lines.emplace_back(line);
  return lines;
}

// `lines` with every line that equals a key of `changes` replaced by its value.
std::vector<std::string> Changed(std::vector<std::string> lines,
                                 const std::map<std::string, std::string>& changes) {
  // Matches the whole line byte for byte, indentation and trailing blanks included. A key that
  // equals no line changes nothing and raises no error, so a mistyped key shows up only as a
  // mismatch in the comparison that follows.
  for (std::string& line : lines) {
    auto it = changes.find(line);
    if (it != changes.end()) line = it->second;
  }
  return lines;
}

// Joins title and text into one string per box, in the order the boxes were shown, so that one
// comparison checks number, wording and order together.
std::vector<std::string> BoxTexts(const RecordingUserInterface& ui) {
  std::vector<std::string> texts;
  for (const RecordedBox& box : ui.boxes) texts.push_back(box.title + ": " + box.text);
  return texts;
}

// Starts from a fresh state, so with an unknown kind the extensions stay empty instead of holding
// those of an earlier kind.
DesignerCopyState StateFor(int32_t kind) {
  DesignerCopyState s;
  FillExtensionTable(s, kind);
  return s;
}

// Reads each table field through a pointer to member, so one loop covers all slots. The first
// value of a pair belongs to kinds 1 and 2, the second to kind 3; the two differ just for forms
// (.frm, .ebf) and for the project file (.vbp, .ebp).
TEST(FillExtensionTable, FillsTheTableForKindsOneToThreeOnly) {
  using S = DesignerCopyState;
  const std::pair<std::string S::*, std::array<const char*, 2>> slots[] = {
      {&S::FormExt, {".frm", ".ebf"}},          {&S::FormBinExt, {".frx", ".frx"}},
      {&S::ModuleExt, {".bas", ".bas"}},        {&S::ClassExt, {".cls", ".cls"}},
      {&S::ControlExt, {".ctl", ".ctl"}},       {&S::ControlBinExt, {".ctx", ".ctx"}},
      {&S::PageExt, {".pag", ".pag"}},          {&S::PageBinExt, {".pgx", ".pgx"}},
      {&S::DocumentExt, {".dob", ".dob"}},      {&S::DocumentBinExt, {".dox", ".dox"}},
      {&S::DesignerExt, {".dsr", ".dsr"}},      {&S::DesignerBinExt, {".dsx", ".dsx"}},
      {&S::DesignerCacheExt, {".dca", ".dca"}}, {&S::ProjectExt, {".vbp", ".ebp"}},
  };
  for (int kind : {1, 2, 3}) {
    DesignerCopyState s = StateFor(kind);
    for (const auto& [slot, values] : slots) {
      EXPECT_EQ(s.*slot, values[kind == 3 ? 1 : 0]) << "kind " << kind << " " << values[0];
    }
  }
  // Kind 4 comes after kind 3 on the same state: the eMbedded extensions must survive, which shows
  // that an unknown kind neither clears the table nor falls back to a default.
  DesignerCopyState s = StateFor(3);
  FillExtensionTable(s, 4);
  EXPECT_EQ(s.FormExt, ".ebf");
  EXPECT_EQ(s.ProjectExt, ".ebp");
  EXPECT_EQ(StateFor(0).ProjectExt, "");
}

// Keys are found in any letter case but written back in one fixed spelling, so "TITLE=" becomes
// "Title=". Blanks count: "Name " is another key and its line passes unchanged. RemotePath is the
// remote folder, "\", the target name and ".vb"; with the target name "%Name%" the folder given is
// replaced by "\%RemotePath%". ParentProject keeps its key when the parent flag is "1" and turns
// into ProjectName when the flag is empty.
TEST(RewriteProjectLine, RewritesTheLinesNamingTheProject) {
  struct Case {
    std::string_view line, target, remote, parent_flag;
    int32_t kind;
    // An empty optional means that no line is written at all, as for ExeName32 of kind 7. An empty
    // string is a different result: an empty line, which the copy keeps.
    std::optional<std::string_view> expected;
  } cases[] = {
      {"Name=\"Single1\"", "Server1", "", "", 1, "Name=\"Server1\""},
      {"name=\"Single1\"", "Server1", "", "", 1, "Name=\"Server1\""},
      {"Name =\"Single1\"", "Server1", "", "", 1, "Name =\"Single1\""},  // key "Name "
      {"TITLE=\"x\"", "Server1", "", "", 1, "Title=\"Server1\""},
      {"ProjectName=Single1", "Server1", "", "", 1, "ProjectName=Server1"},
      {"ExeName32=\"Single1.exe\"", "Server1", "", "", 1, "ExeName32=\"Server1.exe\""},
      {"ExeName32=\"Single1.exe\"", "Server1", "", "", 2, "ExeName32=\"Server1.exe\""},
      {"ExeName32=\"Single1.vb\"", "Server1", "", "", 3, "ExeName32=\"Server1.vb\""},
      {"ExeName32=\"Single1.exe\"", "Server1", "", "", 7, std::nullopt},
      {"RemotePath=x", "Server1", "", "", 1, "RemotePath=\\Server1.vb"},
      {"RemotePath=x", "Server1", "\\Windows", "", 1, "RemotePath=\\Windows\\Server1.vb"},
      {"RemotePath=x", "%Name%", "\\Windows", "", 1, "RemotePath=\\%RemotePath%\\%Name%.vb"},
      {"project=Single1", "Server1", "", "", 1, "ProjectName=Server1"},
      {"PROJECT=Single1", "Server1", "", "", 1, "ProjectName=Server1"},
      {"ParentProject=Studio1", "Server1", "", "", 1, "ProjectName=Server1"},
      {"ParentProject=Studio1", "Server1", "", "1", 1, "ParentProject=Server1"},
      {"[Kavorin]", "Server1", "", "", 1, "[Kavorin4]"},
      {"[kavorin]", "Server1", "", "", 1, "[Kavorin4]"},
      {"[Kavorin] ", "Server1", "", "", 1, "[Kavorin] "},
      {"[Kavorin]=", "Server1", "", "", 1, "[Kavorin]="},
      {"Type=Exe", "Server1", "", "", 1, "Type=Exe"},
      {"Projects=1", "Server1", "", "", 1, "Projects=1"},
      {"Description=\"S\374d\"", "Server1", "", "", 1, "Description=\"S\374d\""},
      {"", "Server1", "", "", 1, ""},
      {"S\374d", "X", "", "", 1, "S\374d"},
      {"Name=x", "S\374d", "", "", 1, "Name=\"S\374d\""},
  };
  for (const Case& c : cases) {
    // RewriteProjectLine is meant for lines that IsMemberLine turns down, so every case is first
    // shown to belong on that side of the split.
    EXPECT_FALSE(IsMemberLine(c.line)) << c.line;
    EXPECT_EQ(RewriteProjectLine(c.line, {c.target, c.remote, c.parent_flag, c.kind}), c.expected)
        << c.line;
  }
  // The key alone decides. "Module=x" counts as a member line although PlanMemberLine would then
  // raise an error for its missing ";".
  for (std::string_view line : {"Form=a.frm", "form=a.frm", "RESFILE32=\"a.res\"", "Module=x"}) {
    EXPECT_TRUE(IsMemberLine(line)) << line;
  }
  // The key is compared untrimmed and needs its "=", so " Form=a.frm" and "Form =a.frm" are not
  // member lines here. PlanMemberLine does trim the key, and would accept both.
  for (std::string_view line : {" Form=a.frm", "Form =a.frm", "Forms=a", "Form", "Reference=x"}) {
    EXPECT_FALSE(IsMemberLine(line)) << line;
  }
}

// Traced for " form = ..\Forms\FAlarm.FRM ": the key is trimmed and respelled "Form", the text
// after the last separator gives FAlarm.FRM, the table's extension makes it FAlarm.frm with the
// companion FAlarm.frx, and the folder is joined to C:\P without resolving the "..". Rooted
// folders such as "\Ctl" or "D:/Forms" are taken as they stand. In "M ; a;b; Lib\m.BAS" the member
// name ends at the first ";" and the path starts after the last one. RelatedDoc and ResFile32 keep
// the extension as spelled in the line.
TEST(PlanMemberLine, LocatesTheMemberAndNamesItAlone) {
  struct Case {
    std::string_view line;
    std::string_view new_line, source_dir;
    std::vector<std::string> files;
    // The second flag depends on the form's name as a whole, in any letter case: FStart, fx and
    // START set it, Starter and FAlarm do not. The first flag is set for forms, controls, property
    // pages and user documents, but not for designers, modules or classes.
    bool begin, project_name;
  } cases[] = {
      {"Form=FStart.frm", "Form=FStart.frm", "C:\\P", {"FStart.frm", "FStart.frx"}, true, true},
      {" form = ..\\Forms\\FAlarm.FRM ",
       "Form=FAlarm.frm",
       "C:\\P\\..\\Forms",
       {"FAlarm.frm", "FAlarm.frx"},
       true,
       false},
      {"Form=Sub/fx.frm", "Form=fx.frm", "C:\\P\\Sub", {"fx.frm", "fx.frx"}, true, true},
      {"Form=START.frm", "Form=START.frm", "C:\\P", {"START.frm", "START.frx"}, true, true},
      {"Form=Starter.frm",
       "Form=Starter.frm",
       "C:\\P",
       {"Starter.frm", "Starter.frx"},
       true,
       false},
      {"Form=D:/Forms/x.y.frm", "Form=x.y.frm", "D:/Forms", {"x.y.frm", "x.y.frx"}, true, false},
      {"Form=F\xFC.frm",
       "Form=F\xFC.frm",
       "C:\\P",
       {"F\xC3\xBC.frm", "F\xC3\xBC.frx"},
       true,
       false},
      {"Module=Module1; C:\\Lib\\Module1.bas",
       "Module=Module1; Module1.bas",
       "C:\\Lib",
       {"Module1.bas"},
       false,
       false},
      {"Module=M ; a;b; Lib\\m.BAS", "Module=M ; m.bas", "C:\\P\\Lib", {"m.bas"}, false, false},
      {"Class=CData;Classes\\CData.cls",
       "Class=CData; CData.cls",
       "C:\\P\\Classes",
       {"CData.cls"},
       false,
       false},
      {"UserControl=\\Ctl\\UC.ctl",
       "UserControl=UC.ctl",
       "\\Ctl",
       {"UC.ctl", "UC.ctx"},
       true,
       false},
      {"PropertyPage=PP.pag", "PropertyPage=PP.pag", "C:\\P", {"PP.pag", "PP.pgx"}, true, false},
      {"UserDocument=UD.DOB", "UserDocument=UD.dob", "C:\\P", {"UD.dob", "UD.dox"}, true, false},
      {"Designer=DataEnvironment1.Dsr",
       "Designer=DataEnvironment1.dsr",
       "C:\\P",
       {"DataEnvironment1.dsr", "DataEnvironment1.dsx", "DataEnvironment1.dca"},
       false,
       false},
      {"RelatedDoc=Readme.txt", "RelatedDoc=Readme.txt", "C:\\P", {"Readme.txt"}, false, false},
      {"ResFile32=\"Project1.RES\"",
       "ResFile32=\"Project1.RES\"",
       "C:\\P",
       {"Project1.RES"},
       false,
       false},
      {"ResFile32=\"..\\Res\\Project1.res\"",
       "ResFile32=\"Project1.res\"",
       "C:\\P\\..\\Res",
       {"Project1.res"},
       false,
       false},
  };
  const DesignerCopyState vb6 = StateFor(1);
  for (const Case& c : cases) {
    std::optional<MemberPlan> plan = PlanMemberLine(c.line, "C:\\P", vb6);
    ASSERT_TRUE(plan) << c.line;
    EXPECT_EQ(plan->new_line, c.new_line) << c.line;
    EXPECT_EQ(plan->source_dir, c.source_dir) << c.line;
    // File names are UTF-8 while the new line stays ANSI, so the same "ü" is the two bytes C3 BC
    // here and the single byte FC in new_line.
    EXPECT_EQ(plan->files, c.files) << c.line;
    EXPECT_EQ(plan->begin_lines, c.begin) << c.line;
    EXPECT_EQ(plan->project_name_line, c.project_name) << c.line;
  }
  EXPECT_FALSE(PlanMemberLine("Name=\"X\"", "C:\\P", vb6));
  // A key must match in full; one that merely begins with "Form" is no member key.
  EXPECT_FALSE(PlanMemberLine("Formx=a.frm", "C:\\P", vb6));
  // The main extension comes from the table, not from the line: kind 3 turns F.frm into F.ebf,
  // while the binary companion stays F.frx in both kinds.
  std::optional<MemberPlan> embedded = PlanMemberLine("Form=F.frm", "C:\\P", StateFor(3));
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->new_line, "Form=F.ebf");
  EXPECT_EQ(embedded->files, (std::vector<std::string>{"F.ebf", "F.frx"}));
}

// A line whose file has another extension than its key gives also names that file and the line
// that names it, for the copy to fall back on; a line that names the key's own file does not.
TEST(PlanMemberLine, KeepsTheFileTheLineNamesWithItsOwnExtension) {
  const DesignerCopyState vb6 = StateFor(1);
  // For "Class=C; ..\x\C.txt" the key asks for C.cls, so the plan's main name is C.cls and C.txt
  // is kept as the fallback, cut from its folder just like the main name. A difference in letter
  // case alone, as in M.BAS against M.bas, is no other name and leaves both fallback texts empty.
  // RelatedDoc has no extension of its own to impose, so it never differs here.
  const struct {
    std::string_view line, named_file, named_line, new_line;
  } cases[] = {
      {"Module=HIKET54; HIKET54.IEV", "HIKET54.IEV", "Module=HIKET54; HIKET54.IEV",
       "Module=HIKET54; HIKET54.bas"},
      {"Class=C; ..\\x\\C.txt", "C.txt", "Class=C; C.txt", "Class=C; C.cls"},
      {"Form=F.frm", "", "", "Form=F.frm"},
      {"Module=M; M.BAS", "", "", "Module=M; M.bas"},
      {"RelatedDoc=notes.txt", "", "", "RelatedDoc=notes.txt"},
  };
  for (const auto& c : cases) {
    std::optional<MemberPlan> plan = PlanMemberLine(c.line, "C:\\P", vb6);
    ASSERT_TRUE(plan) << c.line;
    EXPECT_EQ(plan->named_file, c.named_file) << c.line;
    EXPECT_EQ(plan->named_line, c.named_line) << c.line;
    EXPECT_EQ(plan->new_line, c.new_line) << c.line;
  }
}

// A plan that is filled line after line keeps nothing of the line before: each line gives the
// plan a fresh one gives, whatever came before it (more files, a name of its own, a form).
TEST(PlanMemberLine, APlanFilledAgainKeepsNothingOfTheLineBefore) {
  // The order puts unlike lines next to each other: three files before one, a line with a fallback
  // name before one without, a form that sets both flags before a module that sets none. Anything
  // not reset between two lines would then show.
  const std::vector<std::string_view> lines = {
      "Designer=D1.Dsr",       "Module=HIKET54; HIKET54.IEV",  "Form=FStart.frm",
      "Module=M; Lib\\M.bas",  "ResFile32=\"..\\Res\\P.res\"", "Form=F\xFC.frm",
      "Class=C; D:\\x\\C.txt", "RelatedDoc=notes.txt",         "UserControl=\\Ctl\\UC.ctl",
      "Form=Starter.frm",
  };
  const DesignerCopyState vb6 = StateFor(1);
  // Running the list in both directions turns each neighbouring pair round, so a longer plan is
  // followed by a shorter one and the reverse.
  for (bool reversed : {false, true}) {
    MemberPlan reused;
    // Seeds a text that the first line of either direction must clear, since neither of them has a
    // fallback name.
    reused.named_file = "left over";
    for (size_t i = 0; i < lines.size(); ++i) {
      // With ten lines the reversed pass reads index 9 for i = 0 and index 0 for i = 9.
      std::string_view line = lines[reversed ? lines.size() - 1 - i : i];
      std::optional<MemberPlan> fresh = PlanMemberLine(line, "C:\\P", vb6);
      ASSERT_TRUE(fresh) << line;
      ASSERT_TRUE(PlanMemberLine(line, "C:\\P", vb6, reused)) << line;
      EXPECT_EQ(reused.new_line, fresh->new_line) << line;
      EXPECT_EQ(reused.source_dir, fresh->source_dir) << line;
      EXPECT_EQ(reused.files, fresh->files) << line;
      EXPECT_EQ(reused.named_file, fresh->named_file) << line;
      EXPECT_EQ(reused.named_line, fresh->named_line) << line;
      EXPECT_EQ(reused.begin_lines, fresh->begin_lines) << line;
      EXPECT_EQ(reused.project_name_line, fresh->project_name_line) << line;
    }
    // This overload tells a line without a member key by its bool result, where the other returns
    // an empty optional.
    EXPECT_FALSE(PlanMemberLine("Name=\"X\"", "C:\\P", vb6, reused));
  }
}

// The checks run in stages: the "=" first, then the ";" or the quotes the key needs, then the "."
// in the file name. So ResFile32=x fails for its quotes, whereas ResFile32="" passes that stage
// and fails because the empty name has no ".". Descriptions are UTF-8 even though the line is
// ANSI: the byte FC of the name appears as C3 BC in the message.
TEST(PlanMemberLine, RefusesLinesThatCannotBeCut) {
  struct Case {
    std::string_view line, description;
  } cases[] = {
      {"Form", "Invalid argument: the member line \"Form\" has no \"=\""},
      {"Module=NoSemicolon.bas",
       "Invalid argument: the member line \"Module=NoSemicolon.bas\" has no \";\""},
      {"Class=C", "Invalid argument: the member line \"Class=C\" has no \";\""},
      {"ResFile32=x",
       "Invalid argument: the member line \"ResFile32=x\" has no file name in "
       "double quotes"},
      {"Form=Forms\\FStart", "Invalid argument: the member file name \"FStart\" has no \".\""},
      {"Form=F\xFC", "Invalid argument: the member file name \"F\xC3\xBC\" has no \".\""},
      {"ResFile32=\"\"", "Invalid argument: the member file name \"\" has no \".\""},
  };
  for (const Case& c : cases) {
    try {
      // The plan is dropped on purpose; what counts is the error. ADD_FAILURE records a missing
      // error without leaving the loop, so the remaining cases still run.
      PlanMemberLine(c.line, "C:\\P", StateFor(1));
      ADD_FAILURE() << "no error for " << c.line;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), err::kInvalidArgument) << c.line;
      EXPECT_EQ(e.description(), c.description) << c.line;
    }
  }
}

// Calls GetSourceFileDescription without SaveDesignerFile around it. That function reads the
// project names and extensions from the converter's copier state, so the constructor fills in what
// a project copy would have set: Single1 is renamed to Server1 with the Visual Basic 6 table. It
// also makes the target folder, which SaveDesignerFile would otherwise create.
class CopyTest : public ::testing::Test {
 protected:
  CopyTest() {
    c.copy_state.SourceName = "Single1";
    c.copy_state.TargetName = "Server1";
    FillExtensionTable(c.copy_state, 1);
    files.MakeFolder("C:\\T");
  }
  // Fixes the source folder to C:\P and the target to C:\T. The caller passes new_line in, so a
  // test can see whether a failed or foreign line left it alone.
  bool Describe(std::string_view line, std::string& new_line) {
    return GetSourceFileDescription(c, line, "C:\\P", "C:\\T", new_line);
  }

  // Must stay declared before the two references below: members are initialised in the order of
  // declaration, and both references are taken from this object.
  VbTestMachine m;
  VbProjectBuilder& files = m.files;
  LoadedConverter& c = m.converter();
};

TEST_F(CopyTest, CopiesAFormAndRenamesTheProjectInIt) {
  files.Write("C:\\P\\FStart.frm", FormText("Single1", "FStart"));
  // The companion is built with the project's name too, yet it has to arrive byte for byte:
  // renaming is limited to the main file.
  files.Write("C:\\P\\FStart.frx", testing::BinaryCompanion("Single1", "FStart"));
  files.Write("C:\\Forms\\FAlarm.frm", FormText("Single1", "FAlarm"));
  files.Write("C:\\T\\FStart.frm", "old", true);  // overwritten in spite of its protection
  std::string new_line = "before";

  EXPECT_TRUE(Describe("Form=FStart.frm", new_line));
  EXPECT_EQ(new_line, "Form=FStart.frm");
  EXPECT_TRUE(Describe("Form=..\\Forms\\FAlarm.frm", new_line));
  EXPECT_EQ(new_line, "Form=FAlarm.frm");

  // In a "Begin" line just the project name before the "." changes. The indentation and the
  // trailing blank stay, as they are part of the compared lines.
  const std::map<std::string, std::string> begin = {
      {"   Begin Single1.UCGauge Gauge1 ", "   Begin Server1.UCGauge Gauge1 "},
      {"      Begin Single1.UCNeedle Needle1 ", "      Begin Server1.UCNeedle Needle1 "},
      {"         Begin Single1.UCTick Tick1 ", "         Begin Server1.UCTick Tick1 "},
      {"      Begin Single1.UCGauge Gauge2 ", "      Begin Server1.UCGauge Gauge2 "},
  };
  std::map<std::string, std::string> start = begin;
  // The ProjectName line is written anew rather than patched, so its indentation and the blanks
  // around "=" disappear. It is expected in FStart alone; FAlarm keeps its old line, as its plan
  // does not ask for this change.
  start["   ProjectName     =   \"Single1\""] = "ProjectName=\"Server1\"";
  EXPECT_EQ(LinesOf(files.Read("C:\\T\\FStart.frm")),
            Changed(LinesOf(FormText("Single1", "FStart")), start));
  EXPECT_EQ(LinesOf(files.Read("C:\\T\\FAlarm.frm")),
            Changed(LinesOf(FormText("Single1", "FAlarm")), begin));
  EXPECT_EQ(files.Read("C:\\T\\FStart.frx"), testing::BinaryCompanion("Single1", "FStart"));
  // There is no FAlarm.frx in the source folder, so none is made, and its absence neither fails
  // the line nor shows a box.
  EXPECT_FALSE(files.Exists("C:\\T\\FAlarm.frx"));
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST_F(CopyTest, GivesCopiesTheSourceAttributesLessWriteProtection) {
  FileSystem& fs = m.fs();
  // A and C are renamed when copied, B is copied as it is; the old A was a system file.
  const std::pair<const char*, uint32_t> sources[] = {
      {"C:\\P\\A.frm", attr::kReadOnly},
      {"C:\\P\\C.frm", attr::kReadOnly | attr::kHidden},
      {"C:\\P\\B.frm", attr::kReadOnly | attr::kSystem},
      {"C:\\P\\B.frx", attr::kReadOnly | attr::kSystem},
  };
  for (const auto& [path, attributes] : sources) {
    // B.frm names a different project, so nothing in it is replaced and it takes the path of an
    // unchanged main file. A and C do need the rename and are written with new text.
    files.Write(path, std::string_view(path).ends_with("B.frm") ? "   Begin Other.X \r\n"
                                                                : "   Begin Single1.X \r\n");
    // Set after the content is written, since the files carry read-only and system attributes from
    // here on.
    fs.SetAttributes(path, attributes);
  }
  files.Write("C:\\T\\A.frm", "old");
  // The overwritten file's own attribute must not survive: A.frm is expected to end with the
  // archive attribute alone, derived from its source.
  fs.SetAttributes("C:\\T\\A.frm", attr::kSystem);
  std::string new_line;

  for (const char* line : {"Form=A.frm", "Form=B.frm", "Form=C.frm"}) {
    EXPECT_TRUE(Describe(line, new_line)) << line;
  }
  EXPECT_EQ(files.Read("C:\\T\\A.frm"), "   Begin Server1.X \r\n");
  // Main files lose read-only, keep hidden or system from their source and gain archive, whether
  // or not their text was changed. Example: read-only plus hidden on C.frm becomes hidden plus
  // archive. The companion B.frx keeps its read-only attribute, so a later copy has to cope with
  // protected targets.
  const std::pair<const char*, uint32_t> targets[] = {
      {"C:\\T\\A.frm", attr::kArchive},
      {"C:\\T\\C.frm", attr::kHidden | attr::kArchive},
      {"C:\\T\\B.frm", attr::kSystem | attr::kArchive},
      // A companion is a plain copy.
      {"C:\\T\\B.frx", attr::kReadOnly | attr::kSystem | attr::kArchive},
  };
  for (const auto& [path, attributes] : targets) {
    EXPECT_EQ(fs.GetAttributes(path), attributes) << path;
  }
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST_F(CopyTest, SkipsMissingFilesAndLetsTheLaterCopyWin) {
  // The file on disk, the line and the target spell the extension in three ways (DSR, Dsr, dsr).
  // The source is found regardless of case, and the copy takes the spelling of the plan.
  files.Write("C:\\P\\Designer1.DSR", "dsr");
  // Designer1.dsx is left out: a missing companion in the middle must not keep the .dca after it
  // from being copied.
  files.Write("C:\\P\\Designer1.dca", "dca");
  files.Write("C:\\P\\Lib\\Readme.txt", "first");
  files.Write("C:\\Other\\Readme.txt", "second");
  std::string new_line;

  files.MakeFolder("C:\\P\\Dir.frm");  // folders are no member files
  files.MakeFolder("C:\\P\\Dir.frx");
  EXPECT_TRUE(Describe("Form=Dir.frm", new_line));
  // A missing main file is no failure. The line counts as handled and new_line is set, so the new
  // project still names the file.
  EXPECT_TRUE(Describe("Form=Missing.frm", new_line));
  EXPECT_EQ(new_line, "Form=Missing.frm");
  EXPECT_TRUE(Describe("Designer=Designer1.Dsr", new_line));
  EXPECT_EQ(new_line, "Designer=Designer1.dsr");
  EXPECT_TRUE(Describe("RelatedDoc=Lib\\Readme.txt", new_line));
  // The second Readme.txt replaces the first because both land in the target folder under their
  // bare name. No box is expected, as no SaveDesignerFile call is running that would keep account
  // of earlier copies.
  EXPECT_TRUE(Describe("RelatedDoc=C:\\Other\\Readme.txt", new_line));
  EXPECT_EQ(new_line, "RelatedDoc=Readme.txt");

  EXPECT_EQ(files.List("C:\\T"),
            (std::vector<std::string>{"Designer1.dca", "Designer1.dsr", "Readme.txt"}));
  EXPECT_EQ(files.Read("C:\\T\\Designer1.dsr"), "dsr");
  EXPECT_EQ(files.Read("C:\\T\\Readme.txt"), "second");
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST_F(CopyTest, FailsOnLinesItCannotCutOrFilesItCannotWrite) {
  files.Write("C:\\P\\Locked.frm", FormText("Single1", "Locked"));
  // Both operations are made to fail, because a main file may reach the target as a plain copy or
  // as rewritten text, and the result must be the same either way.
  for (const char* operation : {"FileSystem::CopyFile", "FileSystem::WriteFile"}) {
    m.faults.FailMatching(operation, "C:\\T\\Locked.frm", err::kPermissionDenied,
                          "Permission denied: C:\\T\\Locked.frm");
  }
  std::string new_line = "before";

  EXPECT_FALSE(Describe("Module=NoSemicolon.bas", new_line));
  // The failed line leaves new_line untouched; SaveDesignerFile depends on this to write a failed
  // member's line as it was read.
  EXPECT_EQ(new_line, "before");
  EXPECT_EQ(BoxTexts(m.ui), std::vector<std::string>{
                                "GetSourceFileDescription: 5   Invalid argument: the member line "
                                "\"Module=NoSemicolon.bas\" has no \";\""});
  EXPECT_TRUE(Describe("Name=x", new_line));  // not a member: left alone
  EXPECT_EQ(new_line, "before");
  // Error 70 is quiet.
  EXPECT_FALSE(Describe("Form=Locked.frm", new_line));
  // The count is still the one box of the first failure, so the refused write returned false
  // without adding a message.
  EXPECT_EQ(m.ui.boxes.size(), 1u);
  EXPECT_FALSE(files.Exists("C:\\T\\Locked.frm"));
}

// Feeds paths with "/", ".." and folder names in place of files. A plan keeps just what follows
// the last separator, so a\..\a\b.frm can land nowhere but in C:\T as b.frm.
TEST_F(CopyTest, WritesOnlyIntoTheTargetFolder) {
  files.Write("C:\\T\\keep.txt", "keep");
  files.Write("C:\\P\\a\\b.frm", FormText("Single1", "b"));
  files.Write("C:\\P\\x.bas", "x");
  std::string new_line;
  for (std::string_view line : {"Form=a/b.frm", "Module=M; ..\\P\\x.bas", "RelatedDoc=..",
                                "RelatedDoc=a\\..", "RelatedDoc=.\\a", "Form=a\\..\\a\\b.frm"}) {
    // The result is ignored because some of these lines may fail and others be skipped; what
    // matters is the content of the folders afterwards.
    Describe(line, new_line);
  }
  // Lists the drive and the source folder as well as the target, so a file or folder created in
  // the wrong place would be noticed.
  EXPECT_EQ(files.List("C:\\"), (std::vector<std::string>{"P", "T"}));
  EXPECT_EQ(files.List("C:\\T"), (std::vector<std::string>{"b.frm", "keep.txt", "x.bas"}));
  EXPECT_EQ(files.List("C:\\P"), (std::vector<std::string>{"a", "x.bas"}));
}

// The standard project copied from Single1 to Server1.
TEST(SaveDesignerFile, CopiesAProjectWithAllItsMembers) {
  VbTestMachine m;
  VbProjectOptions options;
  // Protects the source files, so the copy has to work from read-only originals and the second run
  // below meets protected copies.
  options.read_only = true;
  testing::VbProjectLayout layout = m.files.WriteProject(options);
  // Taken before the copy and compared at the end. Members come from Projects and from Lib, so
  // both trees are watched for changes.
  const auto projects = m.files.Snapshot("C:\\Projects");
  const auto lib = m.files.Snapshot("C:\\Lib");
  LoadedConverter& c = m.converter();

  EXPECT_TRUE(SaveDesignerFile(c, "C:\\Projects\\Single1", "Single1", "C:\\New\\Server", "Server1",
                               1, "", "", ""));
  EXPECT_TRUE(m.ui.boxes.empty());
  // The copier state still holds the folders after the call has returned.
  EXPECT_EQ(c.copy_state.SourceFolder, "C:\\Projects\\Single1");
  EXPECT_EQ(c.copy_state.TargetFolder, "C:\\New\\Server");
  EXPECT_EQ(
      LinesOf(m.files.Read("C:\\New\\Server\\Server1.vbp")),
      Changed(layout.lines, {
                                {"Form=start.FRM", "Form=start.frm"},
                                {"Form=Forms\\FX.frm", "Form=FX.frm"},
                                {"Form=..\\Common\\FAlarm.frm", "Form=FAlarm.frm"},
                                {"Module=MLib; C:\\Lib\\MLib.bas", "Module=MLib; MLib.bas"},
                                {"Class=CData; Classes\\CData.cls", "Class=CData; CData.cls"},
                                {"Designer=DataEnvironment1.Dsr", "Designer=DataEnvironment1.dsr"},
                                {"ResFile32=\"..\\Res\\Single1.RES\"", "ResFile32=\"Single1.RES\""},
                                {"Title=\"Single1\"", "Title=\"Server1\""},
                                {"ExeName32=\"Single1.exe\"", "ExeName32=\"Server1.exe\""},
                                {"Name=\"Single1\"", "Name=\"Server1\""},
                                {"[Kavorin]", "[Kavorin4]"},
                                {"project=Single1", "ProjectName=Server1"},
                                {"ParentProject=Studio1", "ProjectName=Server1"},
                            }));
  // The line with characters beyond ASCII must keep its ANSI bytes; reading and writing the
  // project file must not convert it to UTF-8.
  EXPECT_EQ(m.files.Read("C:\\New\\Server\\Server1.vbp").find(kAnsiSample) != std::string::npos,
            true);
  // Only the project file takes the new name: Single1.RES stays Single1.RES beside Server1.vbp.
  // Members from Forms, Common, Classes, Res and Lib all lie flat in one folder, spelled as their
  // new lines name them, for instance start.frm for "Form=start.FRM".
  EXPECT_EQ(m.files.List("C:\\New\\Server"), (std::vector<std::string>{"CData.cls",
                                                                       "DataEnvironment1.dca",
                                                                       "DataEnvironment1.dsr",
                                                                       "DataEnvironment1.dsx",
                                                                       "FAlarm.frm",
                                                                       "FAlarm.frx",
                                                                       "FStart.frm",
                                                                       "FStart.frx",
                                                                       "FX.frm",
                                                                       "FX.frx",
                                                                       "MLib.bas",
                                                                       "Module1.bas",
                                                                       "PPGauge.pag",
                                                                       "PPGauge.pgx",
                                                                       "Readme.txt",
                                                                       "Server1.vbp",
                                                                       "Single1.RES",
                                                                       "UCGauge.ctl",
                                                                       "UCGauge.ctx",
                                                                       "UDHelp.dob",
                                                                       "UDHelp.dox",
                                                                       "start.frm",
                                                                       "start.frx"}));
  // Files without replacements are byte-for-byte copies.
  const std::pair<const char*, const char*> same[] = {
      {"C:\\Projects\\Single1\\Module1.bas", "Module1.bas"},
      {"C:\\Lib\\MLib.bas", "MLib.bas"},
      {"C:\\Projects\\Single1\\DataEnvironment1.Dsr", "DataEnvironment1.dsr"},
      {"C:\\Projects\\Single1\\Start.frx", "start.frx"},
      {"C:\\Projects\\Res\\Single1.RES", "Single1.RES"},
      {"C:\\Projects\\Single1\\UCGauge.ctx", "UCGauge.ctx"},
  };
  for (const auto& [source, target] : same) {
    EXPECT_EQ(m.files.Read(std::string("C:\\New\\Server\\") + target), m.files.Read(source))
        << target;
  }
  const std::string begin = "   Begin Server1.UCGauge Gauge1 \r\n";
  for (const char* name : {"FStart.frm", "start.frm", "FX.frm", "FAlarm.frm", "UCGauge.ctl",
                           "PPGauge.pag", "UDHelp.dob"}) {
    std::string text = m.files.Read(std::string("C:\\New\\Server\\") + name);
    EXPECT_NE(text.find(begin), std::string::npos) << name;
    // The line breaks on both sides prove a complete, unindented line, not a match inside the
    // original padded one.
    bool renamed = text.find("\r\nProjectName=\"Server1\"\r\n") != std::string::npos;
    // Expected for FStart, start and FX: they end in .frm and are not FAlarm. The .ctl, .pag and
    // .dob files have their "Begin" lines renamed but no ProjectName line.
    EXPECT_EQ(renamed,
              std::string_view(name) != "FAlarm.frm" && std::string_view(name).ends_with(".frm"))
        << name;
  }
  EXPECT_EQ(m.files.Snapshot("C:\\Projects"), projects);
  EXPECT_EQ(m.files.Snapshot("C:\\Lib"), lib);

  // Again, over the copies, some of which are write-protected now.
  m.files.Write("C:\\New\\Server\\FStart.frx", "stale", true);
  // Every target exists by now, and the stale FStart.frx is protected. The copy must replace it
  // without a message.
  EXPECT_TRUE(SaveDesignerFile(c, "C:\\Projects\\Single1", "Single1", "C:\\New\\Server", "Server1",
                               1, "", "", ""));
  EXPECT_TRUE(m.ui.boxes.empty());
  EXPECT_EQ(m.files.Read("C:\\New\\Server\\FStart.frx"),
            m.files.Read("C:\\Projects\\Single1\\FStart.frx"));
}

// Covers kind 3 with a placeholder as target name. Since that name is "%Name%", the remote folder
// passed in is not used and "%RemotePath%" is written instead. The parent flag "1" keeps the
// ParentProject key, and the section argument "1" appends "[Kavorin4]" with its ProjectName line
// after the last source line.
TEST(SaveDesignerFile, WritesTheSectionAndTheOtherKinds) {
  VbTestMachine m;
  m.files.Write("C:\\E\\Pocket.ebp",
                VbProjectBuilder::Lines({"Form=Main.ebf", "ExeName32=\"Pocket.vb\"",
                                         "RemotePath=\\Windows\\Pocket.vb", "ParentProject=S1"}));
  // The form has the .ebf extension of kind 3 and must have its "Begin" line renamed just like a
  // .frm file.
  m.files.Write("C:\\E\\Main.ebf", "   Begin Pocket.Grid G \r\n");
  LoadedConverter& c = m.converter();

  EXPECT_TRUE(SaveDesignerFile(c, "C:\\E", "Pocket", "C:\\F", "%Name%", 3, "\\Windows", "1", "1"));
  EXPECT_EQ(m.files.Read("C:\\F\\%Name%.ebp"),
            VbProjectBuilder::Lines({"Form=Main.ebf", "ExeName32=\"%Name%.vb\"",
                                     "RemotePath=\\%RemotePath%\\%Name%.vb", "ParentProject=%Name%",
                                     "[Kavorin4]", "ProjectName=%Name%"}));
  EXPECT_EQ(m.files.Read("C:\\F\\Main.ebf"), "   Begin %Name%.Grid G \r\n");
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST(SaveDesignerFile, ReturnsFalseQuietlyWithoutASourceProject) {
  VbTestMachine m;
  // A group file with the right base name is no source project, as the name is looked up with the
  // extension of the project kind.
  m.files.Write("C:\\P\\Single1.vbg", "VBGROUP 5.0\r\n");
  EXPECT_FALSE(
      SaveDesignerFile(m.converter(), "C:\\P", "Single1", "C:\\P\\New", "Server1", 1, "", "", ""));
  // The listing would also show a folder "New", so this proves that the source is looked for
  // before the target folder is made.
  EXPECT_EQ(m.files.List("C:\\P"), std::vector<std::string>{"Single1.vbg"});
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST(SaveDesignerFile, GoesOnPastBadMembersAndLeavesTheSourceAlone) {
  VbTestMachine m;
  // Mixes lines that fail, lines whose files are missing and valid members, with valid ones after
  // the failures to show that the loop carries on. "Form" without "=" is not a member line by
  // IsMemberLine, so it passes through unchanged and gives no box.
  const std::vector<std::string> lines = {
      "VBGROUP 5.0",  // unknown lines pass unchanged
      "Form",
      "Form=FStart.frm",
      "Module=NoSemicolon.bas",
      "Form=Forms\\FStart",
      "ResFile32=x",
      "Form=Missing.frm",
      "Class=C1; Gone\\C1.cls",
      "Form=Unreadable.frm",
      "Module=Module1; Module1.bas",
      std::string("Unknown=") + std::string(kAnsiSample),
  };
  m.files.Write("C:\\P\\Single1.vbp", VbProjectBuilder::Lines(lines), true);
  m.files.Write("C:\\P\\FStart.frm", FormText("Single1", "FStart"), true);
  m.files.Write("C:\\P\\FStart.frx", "frx", true);
  m.files.Write("C:\\P\\Module1.bas", "bas", true);
  m.files.Write("C:\\P\\Unreadable.frm", "frm");
  // Makes the file exist but fail when read, which is an error with a message, unlike a missing
  // file, which is skipped in silence.
  m.faults.FailMatching("FileSystem::ReadFile", "C:\\P\\Unreadable.frm", err::kDeviceIo,
                        "Device I/O error: C:\\P\\Unreadable.frm");
  m.files.Write("C:\\T\\FStart.frx", "old", true);
  m.files.Write("C:\\T\\Module1.bas", "old", true);
  const auto before = m.files.Snapshot("C:\\P");

  // The result is true although four members fail: errors in a member line are reported by
  // GetSourceFileDescription and do not end the copy of the project.
  EXPECT_TRUE(
      SaveDesignerFile(m.converter(), "C:\\P", "Single1", "C:\\T", "Server1", 1, "", "", ""));
  // The four boxes come in the order of the lines. Missing.frm and Gone\C1.cls cause none,
  // although C1's line is still shortened to the bare file name.
  EXPECT_EQ(BoxTexts(m.ui),
            (std::vector<std::string>{
                "GetSourceFileDescription: 5   Invalid argument: the member line "
                "\"Module=NoSemicolon.bas\" has no \";\"",
                "GetSourceFileDescription: 5   Invalid argument: the member file name \"FStart\" "
                "has no \".\"",
                "GetSourceFileDescription: 5   Invalid argument: the member line \"ResFile32=x\" "
                "has no file name in double quotes",
                "GetSourceFileDescription: 57   Device I/O error: C:\\P\\Unreadable.frm",
            }));
  // A member that failed keeps its line as read, never the line of the member before it.
  EXPECT_EQ(LinesOf(m.files.Read("C:\\T\\Server1.vbp")),
            Changed(lines, {{"Class=C1; Gone\\C1.cls", "Class=C1; C1.cls"}}));
  EXPECT_EQ(m.files.Read("C:\\T\\FStart.frx"), "frx");
  EXPECT_EQ(m.files.Read("C:\\T\\Module1.bas"), "bas");
  // Unreadable.frm is absent: a member whose source cannot be read leaves no partial file in the
  // target folder.
  EXPECT_EQ(m.files.List("C:\\T"),
            (std::vector<std::string>{"FStart.frm", "FStart.frx", "Module1.bas", "Server1.vbp"}));
  EXPECT_EQ(m.files.Snapshot("C:\\P"), before);
}

// One case fails while the source project is read, two while the finished text is written. The old
// target must survive all three, which holds because the new text is gathered in memory and
// written once at the end.
TEST(SaveDesignerFile, LeavesTheTargetAsItWasOnATrappedError) {
  struct Case {
    const char* operation;
    const char* path;
    int number;
    const char* message;
  } cases[] = {
      {"FileSystem::ReadFile", "C:\\P\\Single1.vbp", err::kDeviceIo,
       "Device I/O error: C:\\P\\Single1.vbp"},
      {"FileSystem::WriteFile", "C:\\T\\Server1.vbp", err::kDiskFull,
       "Disk full: C:\\T\\Server1.vbp"},
      {"FileSystem::WriteFile", "C:\\T\\Server1.vbp", err::kPermissionDenied,
       "Permission denied: C:\\T\\Server1.vbp"},
  };
  for (const Case& k : cases) {
    // A new machine per case, so that the fault and the box of one case do not carry over to the
    // next.
    VbTestMachine m;
    m.files.Write("C:\\P\\Single1.vbp", "Name=\"Single1\"\r\nModule=M; M.bas\r\n");
    m.files.Write("C:\\P\\M.bas", "bas");
    m.files.Write("C:\\T\\Server1.vbp", "old");
    m.faults.FailMatching(k.operation, k.path, k.number, k.message);
    EXPECT_FALSE(
        SaveDesignerFile(m.converter(), "C:\\P", "Single1", "C:\\T", "Server1", 1, "", "", ""))
        << k.message;
    // Error 70 does show a box here. The silence about it belongs to GetSourceFileDescription, for
    // member files, and not to the project file itself.
    EXPECT_EQ(BoxTexts(m.ui),
              std::vector<std::string>{"SaveDesignerFile: " + std::to_string(k.number) + "   " +
                                       k.message});
    EXPECT_EQ(m.files.Read("C:\\T\\Server1.vbp"), "old") << k.message;
  }

  // A target folder that cannot be made.
  VbTestMachine m;
  m.files.Write("C:\\P\\Single1.vbp", "Name=\"Single1\"\r\n");
  // Here the target folder itself cannot be created, so the error arises before any output and is
  // reported with the folder's path.
  EXPECT_FALSE(
      SaveDesignerFile(m.converter(), "C:\\P", "Single1", "Q:\\T", "Server1", 1, "", "", ""));
  EXPECT_EQ(BoxTexts(m.ui),
            std::vector<std::string>{"SaveDesignerFile: 76   Path not found: Q:\\T"});
}

// A copy onto a file that an earlier line copied from another source is told, whatever the case
// of either name or folder; the same source named again in another case is no other source.
TEST(SaveDesignerFile, TellsEachCopyOverAFileCopiedFromElsewhere) {
  VbTestMachine m;
  // The comparison is with the last copy to a target name, not the first. Util.bas comes from Sub
  // (A, B), then Other (C, told), then Sub again (D, told), and G repeats D's source, so nothing
  // is told. F replaces E's file because Ü and ü are one letter in different case, which makes the
  // third report. H shares its name with no other file.
  m.files.Write("C:\\P\\Single1.vbp",
                VbProjectBuilder::Lines({
                    "Module=A; Sub\\Util.bas",
                    "Module=B; sub\\UTIL.bas",     // the same file: nothing to tell
                    "Module=C; Other\\util.bas",   // over the first
                    "Module=D; Sub\\Util.bas",     // over the one before
                    "Module=E; Other\\\xDCn.bas",  // a name beyond ASCII ...
                    "Module=F; Sub\\\xFCN.bas",    // ... in another case, from elsewhere
                    "Module=G; Sub\\Util.bas",     // the same source as the last copy
                    "Module=H; Sub\\Other.bas",
                }),
                true);
  for (const char* file :
       {"C:\\P\\Sub\\Util.bas", "C:\\P\\Other\\util.bas", "C:\\P\\Other\\\xC3\x9Cn.bas",
        "C:\\P\\Sub\\\xC3\xBCN.bas", "C:\\P\\Sub\\Other.bas"}) {
    // Each file contains its own path, so reading a copy tells which source it came from.
    m.files.Write(file, file, true);
  }
  ConversionAccount account;
  // Overwritten files are noted in the part of the account that is current, so one has to be
  // chosen before the copy; the checks below read the same part.
  account.current = &account.client;
  LoadedConverter& c = m.converter();
  c.account = &account;

  EXPECT_TRUE(SaveDesignerFile(c, "C:\\P", "Single1", "C:\\T", "Copy1", 1, "", "", ""));
  // Detached before the function ends: the account is declared after the machine and so destroyed
  // first, which would leave the converter with a dangling pointer.
  c.account = nullptr;
  // The targets are spelled as the later line spells them: util.bas for C, Util.bas for D. The
  // second text holds the earlier source and then the later one.
  const std::vector<std::pair<std::string, std::string>> overwritten = {
      {"C:\\T\\util.bas", "C:\\P\\Sub\\Util.bas', dann aus 'C:\\P\\Other\\util.bas"},
      {"C:\\T\\Util.bas", "C:\\P\\Other\\util.bas', dann aus 'C:\\P\\Sub\\Util.bas"},
      {"C:\\T\\\xC3\xBCN.bas", "C:\\P\\Other\\\xC3\x9Cn.bas', dann aus 'C:\\P\\Sub\\\xC3\xBCN.bas"},
  };
  // (The test's texts show a box by its number.)
  const std::vector<std::string> boxes(overwritten.size(), "Information: @845");
  std::vector<std::string> details;
  for (const auto& [target, sources] : overwritten) {
    std::string detail = sources;
    detail.replace(detail.find("', dann aus '"), 13, ", then ");
    details.push_back(target + " (from " + detail + ")");
  }
  EXPECT_EQ(BoxTexts(m.ui), boxes);
  std::vector<std::string> noted;
  for (const PassedOver& p : account.client.passed_over) {
    EXPECT_EQ(p.what, passed_over::kOverwritten);
    noted.push_back(p.detail);
  }
  EXPECT_EQ(noted, details);
  // The later copy stays, under the name the first one gave the file.
  EXPECT_EQ(c.fs().ReadFile("C:\\T\\Util.bas"), "C:\\P\\Sub\\Util.bas");
  EXPECT_EQ(c.fs().ReadFile("C:\\T\\\xC3\xBCN.bas"), "C:\\P\\Sub\\\xC3\xBCN.bas");
}

// The target folder is the source folder in another letter case and with a trailing "\". Comparing
// the two as plain text would miss this, and the form would be rewritten over its own source.
TEST(SaveDesignerFile, DoesNotCopyMembersOntoThemselves) {
  VbTestMachine m;
  m.files.Write("C:\\P\\Single1.vbp", "Form=FStart.frm\r\nName=\"Single1\"\r\n", true);
  m.files.Write("C:\\P\\FStart.frm", FormText("Single1", "FStart"), true);
  const auto before = m.files.Snapshot("C:\\P");

  EXPECT_TRUE(
      SaveDesignerFile(m.converter(), "C:\\P", "Single1", "c:\\p\\", "Copy1", 1, "", "", ""));
  auto after = m.files.Snapshot("C:\\P");
  // The new project file is the one addition. It is removed from the snapshot afterwards, so the
  // rest can be compared as a whole; the form must still hold its old text and its write
  // protection.
  EXPECT_EQ(after["Copy1.vbp"].bytes, "Form=FStart.frm\r\nName=\"Copy1\"\r\n");
  after.erase("Copy1.vbp");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(m.ui.boxes.empty());
}

}  // namespace
}  // namespace kav

namespace kav {
namespace {

// Follows the depth of the path from the project's folder: in Lib\..\..\Other.vbp it goes to 1,
// back to 0 and then below it, so the line points outside. A "." does not count, and .\.\bin\..
// ends at 0 and stays inside. For a project reference the path starts after "*\A", and quotes
// around a value are passed over. Paths with a drive or a server are not relative, and a "*\G"
// reference is not judged even when it contains "..".
TEST(PointsOutsideTree, RelativePathsThatClimbAboveTheProjectFolder) {
  struct Case {
    const char* line;
    bool outside;
  } cases[] = {
      {"Reference=*\\A..\\Shared\\Tools.vbp", true},
      {"Reference=*\\ALib\\..\\..\\Other.vbp", true},
      {"Reference=*\\ALib\\Lib.vbp", false},
      {"Reference=*\\AC:\\Shared\\Tools.vbp", false},
      {"Reference=*\\A\\\\srv\\share\\Tools.vbp", false},
      {"Reference=*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#..\\x.tlb#OLE", false},
      {"HelpFile=\"..\\help\\App.hlp\"", true},
      {"HelpFile=\"help\\App.hlp\"", false},
      {"Path32=..\\bin", true},
      {"Path32=.\\.\\bin\\..", false},
      {"Title=Plain", false},
      {"[MS Transaction Server]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PointsOutsideTree(c.line), c.outside) << c.line;
}

}  // namespace
}  // namespace kav
