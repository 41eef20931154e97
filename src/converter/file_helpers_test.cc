/*
 * Tests the line rewriting on plain byte strings, and the file functions on a test machine with
 * injected faults, a log of file system calls and recorded message boxes. The file tests look
 * beyond the return value at the resulting bytes or attributes, the folder listing and the boxes.
 * The listing shows that no temporary file stays behind, and the inode that a file was not
 * replaced.
 */
#include "converter/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/vb_project_builder.h"
#include "runtime/error.h"

namespace kav {
namespace {

using testing::VbTestMachine;

// A rewrite puts a new file in place by renaming, which gives the path another inode. Equal
// numbers before and after therefore show that no rewrite took place, which equal content alone
// could not.
ino_t Inode(const std::string& host_path) {
  struct stat st {};
  EXPECT_EQ(::stat(host_path.c_str(), &st), 0) << host_path;
  return st.st_ino;
}

TEST(ReplaceLines, RewritesMatchingLinesOfTheDesignerBlock) {
  struct Case {
    std::string_view bytes, key;
    bool first_only;
    std::string_view search, replacement, expected;
  } cases[] = {
      // Every occurrence on every line, several on one line included.
      {"Name=%P%\r\nExe=%P%.%P%.exe\r\nNone\r\n", "", false, "%P%", "Server1",
       "Name=Server1\r\nExe=Server1.Server1.exe\r\nNone\r\n"},
      // A keyed line loses its indentation and blanks; FirstOnly keeps the second one.
      {"Begin VB.Form F \r\n   ProjectName     =   \"Single1\"\r\n"
       "   ProjectName     =   \"Single1\"\r\nEnd\r\n",
       "ProjectName", true, "\"Single1\"", "\"Server1\"",
       "Begin VB.Form F \r\nProjectName=\"Server1\"\r\n   ProjectName     =   \"Single1\"\r\n"
       "End\r\n"},
      // Without FirstOnly every keyed line before the attribute line changes.
      {"ProjectName = \"S\"\r\nX ProjectName \"S\"\r\n", "ProjectName", false, "\"S\"", "\"T\"",
       "ProjectName=\"T\"\r\nProjectName=\"T\"\r\n"},
      // The search text without the key leaves the line alone.
      {"   Caption = \"Single1\"\r\n", "ProjectName", true, "\"Single1\"", "\"Server1\"",
       "   Caption = \"Single1\"\r\n"},
      // The attribute line ends the block and is itself kept.
      {"Attribute VB_Name = \"%P%\"\r\n%P%\r\n", "", false, "%P%", "X",
       "Attribute VB_Name = \"%P%\"\r\n%P%\r\n"},
      {"   Begin S.A \r\nAttribute VB_Name = \"F\"\r\n   Begin S.B \r\n", "", false, "   Begin S.",
       "   Begin T.", "   Begin T.A \r\nAttribute VB_Name = \"F\"\r\n   Begin S.B \r\n"},
      // Only with the double quote after it.
      {"Attribute VB_Name = X\r\n%P%\r\n", "", false, "%P%", "Y", "Attribute VB_Name = X\r\nY\r\n"},
      // Nested lines hold the same text and change too; other blanks do not match.
      {"      Begin S.A \r\n   Begin  S.B \r\n   Begin SX.C \r\n", "", false, "   Begin S.",
       "   Begin T.", "      Begin T.A \r\n   Begin  S.B \r\n   Begin SX.C \r\n"},
      // Case-sensitive.
      {"   Begin s.A \r\n", "", false, "   Begin S.", "   Begin T.", "   Begin s.A \r\n"},
      // Line ends: LF alone and a missing last one become CR LF; a lone CR stays in its line.
      {"a\nb\r\nc", "", false, "%P%", "X", "a\r\nb\r\nc\r\n"},
      {"x\ry\n", "", false, "%P%", "X", "x\ry\r\n"},
      {"", "", false, "%P%", "X", ""},
      // Left to right, without overlaps; bytes above 0x7F pass.
      {"aaa \xFC\r\n", "", false, "aa", "b", "ba \xFC\r\n"},
      // An empty search text matches nothing.
      {"abc\r\n", "K", false, "", "X", "abc\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceLines(c.bytes, c.key, c.first_only, c.search, c.replacement), c.expected)
        << c.bytes;
  }
}

TEST(SchreibschutzAufheben, ClearsReadOnlyAndKeepsTheOtherAttributes) {
  VbTestMachine m;
  FileSystem& fs = m.fs();
  m.files.Write("C:\\W\\a.frm", "x", true);
  fs.SetAttributes("C:\\W\\a.frm", attr::kReadOnly | attr::kHidden);
  uint32_t before = fs.GetAttributes("C:\\W\\a.frm");
  // Without both bits set at the start the later checks would prove nothing, so the test ends here
  // if one is missing.
  ASSERT_EQ(before & (attr::kReadOnly | attr::kHidden), attr::kReadOnly | attr::kHidden);

  EXPECT_TRUE(SchreibschutzAufheben(m.converter(), "C:\\W\\a.frm"));
  // Compared as a whole number, so a change of any other bit fails just as a read-only bit left
  // set does.
  EXPECT_EQ(fs.GetAttributes("C:\\W\\a.frm"), before - attr::kReadOnly);
  EXPECT_TRUE(fs.GetAttributes("C:\\W\\a.frm") & attr::kArchive);
  // A file without write protection and a missing one: true, nothing created.
  EXPECT_TRUE(SchreibschutzAufheben(m.converter(), "C:\\W\\a.frm"));
  EXPECT_TRUE(SchreibschutzAufheben(m.converter(), "C:\\W\\missing.frm"));
  EXPECT_EQ(m.files.List("C:\\W"), std::vector<std::string>{"a.frm"});
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST(SchreibschutzAufheben, ReportsAFailedAttributeChange) {
  VbTestMachine m;
  m.files.Write("C:\\W\\a.frm", "x", true);
  // The file must be write-protected for this fault to strike: without the read-only bit
  // SetAttributes is not called at all.
  m.faults.FailMatching("FileSystem::SetAttributes", "C:\\W\\a.frm", err::kPermissionDenied,
                        "Permission denied: C:\\W\\a.frm");
  EXPECT_FALSE(SchreibschutzAufheben(m.converter(), "C:\\W\\a.frm"));
  ASSERT_EQ(m.ui.boxes.size(), 1u);
  EXPECT_EQ(m.ui.boxes[0].text, "70   Permission denied: C:\\W\\a.frm");
  EXPECT_EQ(m.ui.boxes[0].title, "SchreibschutzAufheben");
  EXPECT_EQ(m.ui.boxes[0].buttons, Buttons::kOk);
}

TEST(ReplaceInFile, ReplacesInAWriteProtectedFileAndLeavesNoTemporary) {
  VbTestMachine m;
  m.files.Write("C:\\W\\%ProjectName%.vbp", "Name=\"%ProjectName%\"\r\nExe=%ProjectName%.exe",
                true);
  // The replacement holds one non-ASCII letter as two UTF-8 bytes, octal 303 274, which become the
  // single byte 374 in the file. The content has no line end after its last line and gains CR LF.
  // The placeholder in the file's own name stays, since only the content is rewritten.
  EXPECT_TRUE(ReplaceInFile(m.converter(), "C:\\W\\%ProjectName%.vbp", "", false, "%ProjectName%",
                            "S\303\274d"));
  // The replacement is written in the ANSI code page.
  EXPECT_EQ(m.files.Read("C:\\W\\%ProjectName%.vbp"), "Name=\"S\374d\"\r\nExe=S\374d.exe\r\n");
  EXPECT_FALSE(m.fs().GetAttributes("C:\\W\\%ProjectName%.vbp") & attr::kReadOnly);
  EXPECT_EQ(m.files.List("C:\\W"), std::vector<std::string>{"%ProjectName%.vbp"});
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST(ReplaceInFile, DoesNothingToAMissingFileAndDoesNotRewriteUnchangedBytes) {
  VbTestMachine m;
  // The line ends are already CR LF, so a pass without a match gives back identical bytes. With LF
  // ends or an unfinished last line the file would be rewritten although nothing matched.
  m.files.Write("C:\\W\\same.frm", "   Begin Other.X \r\nEnd\r\n");
  m.files.Write("C:\\W\\empty.frm", "");
  const ino_t same = Inode(m.drives.Host("C:\\W\\same.frm"));
  const ino_t empty = Inode(m.drives.Host("C:\\W\\empty.frm"));
  LoadedConverter& c = m.converter();

  // False means here that there was no file to work on; the two calls after it give true, as a
  // file that needs no change counts as done.
  EXPECT_FALSE(ReplaceInFile(c, "C:\\W\\missing.frm", "", false, "a", "b"));
  EXPECT_TRUE(ReplaceInFile(c, "C:\\W\\same.frm", "", false, "   Begin S.", "   Begin T."));
  // Empty content splits into no lines, so not even a lone CR LF is added and the bytes stay
  // equal.
  EXPECT_TRUE(ReplaceInFile(c, "C:\\W\\empty.frm", "", false, "   Begin S.", "   Begin T."));

  EXPECT_EQ(Inode(m.drives.Host("C:\\W\\same.frm")), same);
  EXPECT_EQ(Inode(m.drives.Host("C:\\W\\empty.frm")), empty);
  EXPECT_EQ(m.files.Read("C:\\W\\empty.frm"), "");
  EXPECT_EQ(m.files.List("C:\\W"), (std::vector<std::string>{"empty.frm", "same.frm"}));
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST(ReplaceInFile, LeavesTheFileWhollyOldOnErrors) {
  struct Case {
    const char* operation;
    int number;
    const char* description;
    const char* message;  // nullptr: no message
  } cases[] = {
      {"FileSystem::ReadFile", err::kPermissionDenied, "Permission denied: C:\\W\\a.vbp", nullptr},
      {"FileSystem::ReadFile", err::kDeviceIo, "Device I/O error: C:\\W\\a.vbp",
       "57   Device I/O error: C:\\W\\a.vbp"},
      {"FileSystem::WriteFile", err::kDiskFull, "Disk full: C:\\W\\a.vbp",
       "61   Disk full: C:\\W\\a.vbp"},
      // Once the file has been read, a refused rewrite is a failure to report.
      {"FileSystem::WriteFile", err::kPermissionDenied, "Permission denied: C:\\W\\a.vbp",
       "70   Permission denied: C:\\W\\a.vbp"},
  };
  for (const Case& k : cases) {
    // A new machine for each case, so that neither the fault nor the boxes of one case reach the
    // next.
    VbTestMachine m;
    m.files.Write("C:\\W\\a.vbp", "Name=%P%\r\n");
    m.faults.FailMatching(k.operation, "C:\\W\\a.vbp", k.number, k.description);
    // Read faults strike in the first trap, which passes over error 70 in silence; write faults
    // strike in the second, which makes no such exception. That is why 70 stands in the table
    // twice, once without a message and once with one.
    EXPECT_FALSE(ReplaceInFile(m.converter(), "C:\\W\\a.vbp", "", false, "%P%", "X"))
        << k.description;
    EXPECT_EQ(m.files.Read("C:\\W\\a.vbp"), "Name=%P%\r\n") << k.description;
    EXPECT_EQ(m.files.List("C:\\W"), std::vector<std::string>{"a.vbp"}) << k.description;
    if (k.message == nullptr) {
      EXPECT_TRUE(m.ui.boxes.empty()) << k.description;
    } else {
      ASSERT_EQ(m.ui.boxes.size(), 1u) << k.description;
      EXPECT_EQ(m.ui.boxes[0].text, k.message);
      EXPECT_EQ(m.ui.boxes[0].title, "ReplaceInFile");
    }
  }
}

TEST(ReplaceInFile, RunsSeveralPassesOnOneRead) {
  VbTestMachine m;
  m.files.Write("C:\\W\\FStart.frm",
                "   ProjectName = \"S\"\r\n   Begin S.A \r\nAttribute VB_Name = \"FStart\"\r\n");
  // The first pass stops replacing after the ProjectName line, but that stop holds for its own
  // scan only, so the second pass still reaches the Begin line below. With a key the whole line is
  // replaced, indentation included; with the empty key the rest of the line is kept.
  const LineReplacement passes[] = {{"ProjectName", true, "\"S\"", "\"T\""},
                                    {"", false, "   Begin S.", "   Begin T."}};
  EXPECT_TRUE(ReplaceInFile(m.converter(), "C:\\W\\FStart.frm", passes));
  EXPECT_EQ(m.files.Read("C:\\W\\FStart.frm"),
            "ProjectName=\"T\"\r\n   Begin T.A \r\nAttribute VB_Name = \"FStart\"\r\n");
  int reads = 0, writes = 0;
  for (const testing::PortCall& call : m.faults.log()) {
    reads += call.operation == "FileSystem::ReadFile";
    writes += call.operation == "FileSystem::WriteFile";
  }
  // Both passes change the content, so one call for each pass would have read and written the file
  // twice.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace kav
