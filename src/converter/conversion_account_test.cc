/*
 * Checks the account's bookkeeping and its JSON form without running a conversion: each test fills
 * a RoleAccount or ConversionAccount by hand and compares the lists or text that result. The note
 * tests mix calls to NoteFile and NotePassedOver with direct edits of the public lists, because
 * the hidden position index has to follow both. The JSON tests split the work: one looks for exact
 * fragments that carry known values, the other parses the output and prints it again to pin down
 * layout and escapes.
 */
#include "converter/conversion_account.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kav {
namespace {

// Lines are compared by position, not aligned as a diff would: "a b c" against "a" gives 2 because
// b and c have no partner. An empty text has no lines, so "a" against it counts 1, not a changed
// first line plus something more.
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
  // The later note replaces both kind and count, so a.frm ends as rewritten with 3 lines.
  role.NoteFile("C:\\T\\a.frm", FileHow::kRewritten, 3);
  role.NoteFile("C:\\T\\b.vbg", FileHow::kWritten, 1);
  // Only the kind is sticky for a made file: b.vbg stays kWritten, yet its count moves from 1 to
  // 4.
  role.NoteFile("C:\\T\\b.vbg", FileHow::kRewritten, 4);
  role.NoteFile("C:\\T\\c.bas", FileHow::kRewritten, 2);
  // Replacement also goes back from rewritten to copied, and the default count of 0 overwrites the
  // earlier 2 instead of adding to it.
  role.NoteFile("C:\\T\\c.bas", FileHow::kCopied);
  EXPECT_EQ(role.files, (std::vector<FileWritten>{{"C:\\T\\a.frm", FileHow::kRewritten, 3},
                                                  {"C:\\T\\b.vbg", FileHow::kWritten, 4},
                                                  {"C:\\T\\c.bas", FileHow::kCopied, 0}}));
  role.NotePassedOver(passed_over::kMissingMember, "C:\\x.bas");
  role.NotePassedOver(passed_over::kMissingMember, "C:\\x.bas");
  // The key is the pair of reason and detail, so the same path under another reason is a second
  // entry, while the exact repeat above is dropped.
  role.NotePassedOver(passed_over::kMissingCompanion, "C:\\x.bas");
  EXPECT_EQ(role.passed_over.size(), 2u);
}

// The look-up by path follows the lists wherever they were changed: an entry added, a list
// replaced, a list cleared, and a copy of the account noting on its own.
TEST(RoleAccountTest, NotesFindEntriesHoweverTheListsWereChanged) {
  RoleAccount role;
  role.NoteFile("C:\\T\\a.frm", FileHow::kCopied);
  role.files.push_back({"C:\\T\\pushed.bas", FileHow::kCopied, 0});
  role.NoteFile("C:\\T\\pushed.bas", FileHow::kRewritten, 1);
  EXPECT_EQ(role.files.size(), 2u);
  EXPECT_EQ(role.files[1].how, FileHow::kRewritten);

  // The new list is as long as the indexed one, so its size gives nothing away; the changed first
  // key is what makes the index start afresh. a.frm is then found at position 1 and keeps
  // kWritten, with its count reset to 0.
  role.files = {{"C:\\T\\other.frm", FileHow::kCopied, 0}, {"C:\\T\\a.frm", FileHow::kWritten, 2}};
  role.NoteFile("C:\\T\\a.frm", FileHow::kCopied);
  EXPECT_EQ(role.files, (std::vector<FileWritten>{{"C:\\T\\other.frm", FileHow::kCopied, 0},
                                                  {"C:\\T\\a.frm", FileHow::kWritten, 0}}));
  // The index is copied along with the lists and owns its key strings, so the copy can grow to
  // three files while the original stays at two.
  RoleAccount copy = role;
  EXPECT_EQ(copy, role);
  copy.NoteFile("C:\\T\\new.bas", FileHow::kCopied);
  EXPECT_EQ(role.files.size(), 2u);
  EXPECT_EQ(copy.files.size(), 3u);

  role.files = {{"C:\\T\\first.frm", FileHow::kCopied, 0},
                {"C:\\T\\second.frm", FileHow::kCopied, 0}};
  role.NoteFile("C:\\T\\first.frm", FileHow::kRewritten, 1);
  EXPECT_EQ(role.files.size(), 2u);
  EXPECT_EQ(role.files[0].how, FileHow::kRewritten);

  // Here the list is shorter than the indexed count. That has to be noticed before the first and
  // last keys are compared, since an empty list has no element to read.
  role.files.clear();
  role.NoteFile("C:\\T\\a.frm", FileHow::kCopied);
  EXPECT_EQ(role.files, (std::vector<FileWritten>{{"C:\\T\\a.frm", FileHow::kCopied, 0}}));

  role.NotePassedOver(passed_over::kMissingMember, "C:\\x.bas");
  role.passed_over.clear();
  role.NotePassedOver(passed_over::kMissingMember, "C:\\x.bas");
  role.passed_over.push_back({std::string(passed_over::kLineAsRead), "y"});
  role.NotePassedOver(passed_over::kLineAsRead, "y");
  EXPECT_EQ(role.passed_over.size(), 2u);
}

// Many entries, noted again in another order, keep one entry each where it was first noted; of
// two entries of one key that were pushed by other means, the first is found.
TEST(RoleAccountTest, ManyNotesFindTheFirstEntryOfTheirKey) {
  RoleAccount role;
  // Enough entries to make the slot table grow repeatedly: at most half full, it doubles from 16
  // up to 8192 slots for 3000 files, and every position must survive each rehash.
  constexpr size_t kFiles = 3000;
  auto path = [](size_t i) { return "C:\\T\\M" + std::to_string(i) + ".bas"; };
  for (size_t i = 0; i < kFiles; ++i) role.NoteFile(path(i), FileHow::kCopied);
  // The test comes before the decrement, so the body sees 2999 down to 0 and the unsigned counter
  // ends the loop without wrapping inside it. Using i as the line count gives each entry its own
  // value, which exposes a note that landed on the wrong one.
  for (size_t i = kFiles; i-- > 0;) role.NoteFile(path(i), FileHow::kRewritten, i);
  // Fatal on purpose: the loop below indexes up to kFiles and would read past the end of a shorter
  // list.
  ASSERT_EQ(role.files.size(), kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    EXPECT_EQ(role.files[i], (FileWritten{path(i), FileHow::kRewritten, i})) << i;
  }
  role.files.push_back({path(7), FileHow::kCopied, 0});
  // The key now stands at positions 7 and 3000. A probe may meet them in either order, so the
  // look-up keeps the smallest position; the count of 1 shows that entry 7 was updated and the
  // pushed one left alone.
  role.NoteFile(path(7), FileHow::kCopied, 1);
  EXPECT_EQ(role.files[7], (FileWritten{path(7), FileHow::kCopied, 1}));
  EXPECT_EQ(role.files.back(), (FileWritten{path(7), FileHow::kCopied, 0}));

  for (size_t i = 0; i < kFiles; ++i)
    role.NotePassedOver(passed_over::kMissingMember, path(i % 100));
  EXPECT_EQ(role.passed_over.size(), 100u);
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
  // The fragments include line breaks and indentation, so a change of nesting depth fails here as
  // well as a wrong value.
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

// The account is written as the JSON library would print the same document, indented by two
// blanks: every kind of value, empty and full lists, escapes, ANSI bytes and every field of both
// roles, so that readers of earlier accounts see the same bytes.
TEST(AccountJsonTest, WritesWhatTheJsonLibraryPrintsForTheSameDocument) {
  ConversionAccount account;
  account.single_name = "Anlage";
  account.single_directory = "C:\\P\\\xc4hre\x01\x7f\b\f\n\r/";  // UTF-8 and controls
  account.client.name = "Cli\xe9nt";                             // ANSI, decoded
  account.client.directory = "C:\\C";
  account.client.built = true;
  account.client.tables_removed = {"T1", "T\"2"};
  account.client.index_groups_removed = {{-3, 2}, {7, 0}};
  account.client.new_top_level_group = "Top";
  // Larger than 32 bits can hold, so a writer that narrows the count would print another number.
  account.client.index_texts_removed = 123456789012u;
  account.client.system_entries = {{"G", "E", "old", std::nullopt}, {"G", "F", std::nullopt, ""}};
  account.client.formula_values_changed = 3;
  account.client.formula_old_prefix = "a";
  account.client.formula_new_prefix = "b";
  account.client.registry = {{"HKLM\\K", "N", "V"}};
  account.client.files = {{"C:\\C\\a.bas", FileHow::kCopied, 0},
                          {"C:\\C\\b.vbg", FileHow::kWritten, 2},
                          {"C:\\C\\C.kav", FileHow::kDatabase, 0}};
  account.client.group_file = "C:\\C\\C.vbg";
  // Every control, the last ASCII character, characters of two to four bytes, the bytes the
  // code page leaves unassigned and a sequence that is no UTF-8 (decoded from the code page).
  std::string every_control(1, '\0');
  // NUL is already in the string from the constructor above, as a literal would have ended at it;
  // the loop adds 1 to 31, giving 32 control characters.
  for (char c = 1; c < 0x20; ++c) every_control += c;
  account.client.group_members = {"C.vbp", every_control + "\x7f\\\"/",
                                  "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", "\x81\x8d\x8f\x90\x9d",
                                  "\xed\xa0\x80\xc0\xaf"};
  account.client.passed_over = {{std::string(passed_over::kMissingMember), "C:\\x.bas"}};
  account.client.messages = {{"Q", "?", "Cancel"}, {"I", "", ""}};
  account.messages = {{"Info", "done\t", ""}};
  for (const bool dry_run : {false, true}) {
    account.dry_run = dry_run;
    const std::string json = AccountJson(account);
    // ordered_json keeps the fields in the order they were written, where the plain json type
    // would sort them by name. The false leaves non-ASCII characters unescaped, and dump adds no
    // final line break, hence the "\n". The parser throws on invalid UTF-8, so undecoded ANSI
    // bytes would fail the test too.
    const std::string printed = nlohmann::ordered_json::parse(json).dump(2, ' ', false) + "\n";
    EXPECT_EQ(json, printed);
  }
  // A default account has only empty lists and absent values; the library prints an empty array as
  // [] on one line, and the writer must do likewise.
  EXPECT_EQ(
      AccountJson(ConversionAccount{}),
      nlohmann::ordered_json::parse(AccountJson(ConversionAccount{})).dump(2, ' ', false) + "\n");
}

}  // namespace
}  // namespace kav
