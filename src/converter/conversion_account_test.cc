#include "converter/conversion_account.h"

#include <gtest/gtest.h>

#include <string>

namespace kav {
namespace {

TEST(CountChangedLines, CountsLinesThatDifferOrAreBeyondTheOther) {
  struct Case {
    const char* before;
    const char* after;
    size_t changed;
  } cases[] = {
      {"", "", 0},
      {"a\r\nb\r\n", "a\r\nb\r\n", 0},
      {"a\nb\n", "a\r\nb\r\n", 0},  // line ends are no change
      {"a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", 1},
      {"a\r\nb\r\n", "x\r\ny\r\n", 2},
      {"a\r\n", "a\r\nb\r\nc\r\n", 2},
      {"a\r\nb\r\nc", "a\r\n", 2},
      {"a", "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountChangedLines(c.before, c.after), c.changed) << c.before << " | " << c.after;
  }
}

TEST(RoleAccountTest, ALaterWriteOfAFileReplacesItsEntryButAMadeFileStaysMade) {
  RoleAccount role;
  role.NoteFile("C:\\T\\a.frm", FileHow::kCopied);
  role.NoteFile("C:\\T\\a.frm", FileHow::kRewritten, 3);
  role.NoteFile("C:\\T\\b.vbg", FileHow::kWritten, 1);
  role.NoteFile("C:\\T\\b.vbg", FileHow::kRewritten, 4);
  role.NoteFile("C:\\T\\c.bas", FileHow::kRewritten, 2);
  role.NoteFile("C:\\T\\c.bas", FileHow::kCopied);
  EXPECT_EQ(role.files, (std::vector<FileWritten>{{"C:\\T\\a.frm", FileHow::kRewritten, 3},
                                                  {"C:\\T\\b.vbg", FileHow::kWritten, 4},
                                                  {"C:\\T\\c.bas", FileHow::kCopied, 0}}));
  role.NotePassedOver(passed_over::kMissingMember, "C:\\x.bas");
  role.NotePassedOver(passed_over::kMissingMember, "C:\\x.bas");
  role.NotePassedOver(passed_over::kMissingCompanion, "C:\\x.bas");
  EXPECT_EQ(role.passed_over.size(), 2u);
}

TEST(AccountJsonTest, EscapesTextAndWritesEveryField) {
  ConversionAccount account;
  account.dry_run = true;
  account.single_name = "Anl\"age";
  account.single_directory = "C:\\P\\Anl\xc3\xa4ge";
  account.client.name = "C";
  account.client.tables_removed = {"T1"};
  account.client.index_groups_removed = {{-3, 2}};
  account.client.system_entries = {{"Global", "ProjectName", std::nullopt, "C\ttab"}};
  account.client.files = {{"C:\\C\\C.vbp", FileHow::kRewritten, 7}};
  account.client.messages = {{"Question", "Overwrite?\x01", "OK"}};
  account.messages = {{"Info", "done", ""}};
  const std::string json = AccountJson(account);
  for (const char* part : {
           "\"dry_run\": true",
           "\"name\": \"Anl\\\"age\"",
           "\"directory\": \"C:\\\\P\\\\Anl\xc3\xa4ge\"",
           "\"tables_removed\": [\n      \"T1\"\n    ]",
           "{\n        \"type\": -3,\n        \"count\": 2\n      }",
           "\"old\": null,\n        \"new\": \"C\\ttab\"",
           "\"written\": \"rewritten\",\n        \"lines_changed\": 7",
           "\"text\": \"Overwrite?\\u0001\",\n        \"answer\": \"OK\"",
           "\"text\": \"done\",\n      \"answer\": null",
           "\"new_top_level_group\": null",
           "\"group_file\": null",
       }) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\nin\n" << json;
  }
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.substr(json.size() - 2), "}\n");
}

}  // namespace
}  // namespace kav
