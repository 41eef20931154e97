// The account of a conversion and the dry run: a dry run on the overlay ports leaves every byte
// of the prefix as it was and plans exactly what the real run then does and saves; the account's
// counts are the rows that are gone from the new databases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "component/connect.h"
#include "conversion/conversion.h"
#include "files/overlay_file_system.h"
#include "fixtures/conversion_fixture.h"
#include "fixtures/fault_injection.h"
#include "registry/overlay_registry_store.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;

const HeadlessInputs kInputs{"S1", "C:\\Out\\Server", "C1", "C:\\Out\\Client"};

// Binary mode keeps CRLF as it is, so comparisons are byte for byte. A file that cannot be opened
// reads as "", the same as an empty one.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Append mode creates the file when it is missing: SetUp uses this both to add lines to project
// files and to make new module files.
void AppendHost(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Every folder, link and file of a prefix, with the files' bytes and permission bits.
std::map<std::string, std::string> Snapshot(const std::string& prefix) {
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(prefix); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), prefix).string();
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be recorded as "folder" and a changed target would go unnoticed.
    if (it->is_symlink()) {
      state[rel] = "link " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      state[rel] = "folder";
    } else {
      // The permission bits are printed in decimal ahead of the bytes: a file of mode 0644 holding
      // "abc" is recorded as "420 abc".
      state[rel] = std::to_string(static_cast<int>(fs::status(it->path()).permissions())) + " " +
                   ReadHost(it->path());
    }
  }
  return state;
}

// Lists the keys whose entries differ between the two maps. The first loop finds those changed or
// gone in `b`, the second those new in `b`, so no key appears twice: {x:1, y:2} against {x:1, y:3,
// z:4} gives y, z. Returning names lets a failed test print the paths concerned.
std::vector<std::string> Keys(const std::map<std::string, std::string>& a,
                              const std::map<std::string, std::string>& b) {
  std::vector<std::string> differ;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second != v) differ.push_back(k);
  }
  for (const auto& [k, v] : b) {
    if (!a.contains(k)) differ.push_back(k);
  }
  return differ;
}

// A dry run of one conversion on the machine: its result and plan.
struct DryRun {
  std::string result;
  // Empty when the conversion stopped before it made an account, as with refused input.
  std::optional<ConversionAccount> plan;
  std::vector<RecordedBox> boxes;
};

// The converter gets overlays in place of the machine's file system and registry, and the SQLite
// engine is built on the same overlay, so database access goes through it too. The scratch folder
// is declared first and therefore destroyed last, after everything that uses its path. The clock
// is the machine's own, shared with a later real run.
DryRun RunDry(ConversionMachine& m, const HeadlessInputs& inputs) {
  ScratchFolder scratch(m.drives.prefix());
  OverlayFileSystem overlay_fs(m.fs, scratch.path());
  OverlayRegistryStore overlay_registry(m.registry);
  SqliteEngine engine(overlay_fs);
  RecordingUserInterface ui;
  LoadedConverter converter(Ports{overlay_fs, overlay_registry, ui, m.clock, engine});
  // As the command line runs it: the request straight to the conversion, no dialog.
  ConversionRequest request;
  request.server = {inputs.server_name, inputs.server_path};
  request.client = {inputs.client_name, inputs.client_path};
  request.dry_run = true;
  struct : ConversionProgress {
    void Show(int32_t, int32_t, int32_t, std::string_view) override {}
    void Step() override {}
  } progress;
  DryRun run;
  run.result = ConvertRegistered(converter, "Single1", request, progress);
  // The plan and the boxes are copied out because the converter and the user interface end with
  // this function.
  run.plan = converter.last_account;
  run.boxes = ui.boxes;
  return run;
}

struct Project {
  const char* name;
  bool group;
  bool imperfect;   // missing members, a reference outside the tree, a listed table missing
  int modules = 0;  // more module members, every fifth of them missing: copied many at once
};
// GoogleTest finds this by argument-dependent lookup and prints the project's name for a parameter
// instead of its raw bytes.
void PrintTo(const Project& p, std::ostream* os) { *os << p.name; }

class AccountTest : public ::testing::TestWithParam<Project> {
 protected:
  void SetUp() override {
    m.InstallStudio();
    SingleProjectOptions single;
    single.group = GetParam().group;
    if (GetParam().imperfect) single.database.omit_tables = {"TidxFonts"};
    m.AddSingleProject(single);
    if (GetParam().imperfect) {
      const std::string folder = "C:\\Projects\\Single1\\";
      // This line is added whether or not the project is a group, but the test looks for its
      // missing member in the account only when it is one.
      AppendHost(m.Host(folder + "Single1.vbg"), "Project=Missing\\Missing.vbp\r\n");
      AppendHost(m.Host(folder + "Single1.vbp"),
                 "Reference=*\\A..\\Elsewhere\\Other.vbp\r\nModule=Gone; Gone.bas\r\n");
    }
    for (int i = 0; i < GetParam().modules; ++i) {
      const std::string name = "M" + std::to_string(i);
      const std::string folder = "C:\\Projects\\Single1\\";
      AppendHost(m.Host(folder + "Single1.vbp"), "Module=" + name + "; " + name + ".bas\r\n");
      // Modules 2, 7, 12 and so on are listed without a file. With 600 modules that makes 120
      // missing and 480 present.
      if (i % 5 != 2)
        AppendHost(m.Host(folder + name + ".bas"), "Attribute VB_Name = \"" + name + "\"\r\n");
    }
  }
  ConversionMachine m;
};

TEST_P(AccountTest, TheDryRunWritesNothingAndPlansWhatTheRealRunDoesAndSaves) {
  const auto before = Snapshot(m.drives.prefix());
  const DryRun dry = RunDry(m, kInputs);
  // This has to be checked before the real conversion below, which does write to the prefix.
  EXPECT_EQ(Keys(before, Snapshot(m.drives.prefix())), std::vector<std::string>{});
  ASSERT_TRUE(dry.plan);
  EXPECT_TRUE(dry.plan->dry_run);

  m.clock.seconds = 100.0;  // the real run's clock reads as the dry run's did
  const std::string result = m.Convert("Single1", kInputs);
  EXPECT_EQ(result, dry.result);
  ASSERT_TRUE(m.converter->last_account);
  ConversionAccount plan = *dry.plan;
  // The flag is the one field in which the plan may differ from the real account, so it is
  // levelled before comparing.
  plan.dry_run = false;
  // Comparing the JSON first gives a readable difference on failure; the comparison of the structs
  // after it could only report false.
  EXPECT_EQ(AccountJson(plan), AccountJson(*m.converter->last_account));
  EXPECT_TRUE(plan == *m.converter->last_account);

  // Saved whole in both new project folders.
  for (const char* folder : {"C:\\Out\\Client\\", "C:\\Out\\Server\\"}) {
    EXPECT_EQ(ReadHost(m.Host(std::string(folder) + std::string(kAccountFileName))),
              AccountJson(*m.converter->last_account))
        << folder;
  }

  // Every file the account names is in the targets, and every file in the targets but the
  // account is named.
  std::set<std::string> named, found;
  for (const RoleAccount* role : {&plan.client, &plan.server}) {
    for (const FileWritten& f : role->files) named.insert(f.path);
  }
  for (const char* folder : {"Out/Client", "Out/Server"}) {
    const fs::path root = m.Host("C:\\") + std::string("/") + folder;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().filename() == kAccountFileName) continue;
      // Host paths are turned into the account's form: Out/Client/C1.kav below the drive's folder
      // becomes C:\Out\Client\C1.kav.
      std::string windows = "C:\\" + fs::relative(entry.path(), m.Host("C:\\")).string();
      std::replace(windows.begin(), windows.end(), '/', '\\');
      found.insert(windows);
    }
  }
  EXPECT_EQ(named, found);

  const RoleAccount& client = plan.client;
  // Asks for exactly one matching entry, so something reported twice fails the positive checks
  // just as something not reported does.
  auto passed = [&](std::string_view what, const std::string& detail) {
    return std::count(client.passed_over.begin(), client.passed_over.end(),
                      PassedOver{std::string(what), detail}) == 1;
  };
  if (!GetParam().imperfect) {
    EXPECT_EQ(client.passed_over, std::vector<PassedOver>{});
  } else {
    EXPECT_TRUE(passed(passed_over::kMissingTable, "TidxFonts"));
    EXPECT_TRUE(passed(passed_over::kMissingMember, "C:\\Projects\\Single1\\Gone.bas"));
    EXPECT_TRUE(
        passed(passed_over::kOutsideTree,
               "C:\\Projects\\Single1\\Single1.vbp: Reference=*\\A..\\Elsewhere\\Other.vbp"));
    if (GetParam().group) {
      EXPECT_TRUE(
          passed(passed_over::kMissingMember, "C:\\Projects\\Single1\\Missing\\Missing.vbp"));
    }
    if (GetParam().modules > 0) {
      // M2 is the first module without a file (2 % 5 == 2), while M3 has one and must not be
      // reported.
      EXPECT_TRUE(passed(passed_over::kMissingMember, "C:\\Projects\\Single1\\M2.bas"));
      EXPECT_FALSE(passed(passed_over::kMissingMember, "C:\\Projects\\Single1\\M3.bas"));
    }
  }
}

TEST_P(AccountTest, RefusedInputPlansNothingAndWritesNothing) {
  const auto before = Snapshot(m.drives.prefix());
  HeadlessInputs refused = kInputs;
  refused.server_name = "";
  const DryRun dry = RunDry(m, refused);
  EXPECT_EQ(dry.result, "");
  EXPECT_FALSE(dry.plan);
  EXPECT_EQ(dry.boxes.size(), 1u);
  EXPECT_EQ(Keys(before, Snapshot(m.drives.prefix())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Projects, AccountTest,
                         ::testing::Values(Project{"Group", true, false},
                                           Project{"ImperfectGroup", true, true},
                                           Project{"ImperfectProject", false, true},
                                           Project{"ManyMembers", false, true, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

// One number from SQL over a project database.
int64_t Count(const std::string& host, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  // Stays -1 when the query cannot be prepared or yields no row, for instance because the table is
  // missing, which keeps that apart from a real count of 0.
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    n = sqlite3_column_int64(statement, 0);
  }
  // The statement is finalized before the close, since sqlite3_close refuses a connection with
  // open statements. Finalizing a null statement does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return n;
}

// Names the tables of a database other than the MSys ones and SQLite's own, so that two databases
// can be compared by their project tables.
std::set<std::string> PlainTables(const std::string& host) {
  std::set<std::string> tables;
  sqlite3* db = nullptr;
  sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                     "'MSys%' AND name NOT LIKE 'sqlite%'",
                     -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    tables.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return tables;
}

TEST(AccountCounts, TheRowsThatAreGoneAreTheRowsTheAccountNames) {
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject({});
  ASSERT_EQ(m.Convert("Single1", kInputs), "C1:S1");
  const ConversionAccount& account = *m.converter->last_account;
  const std::string single = m.Host("C:\\Projects\\Single1\\Single1.kav");

  struct Role {
    const RoleAccount& account;
    std::string database;
  };
  for (const Role& role : {Role{account.client, m.Host("C:\\Out\\Client\\C1.kav")},
                           Role{account.server, m.Host("C:\\Out\\Server\\S1.kav")}}) {
    SCOPED_TRACE(role.account.name);
    const std::set<std::string> before = PlainTables(single), after = PlainTables(role.database);
    std::set<std::string> removed;
    // set_difference needs sorted input, which std::set provides. The result is what the single
    // project has and the new database lacks.
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::inserter(removed, removed.end()));
    EXPECT_EQ(std::set<std::string>(role.account.tables_removed.begin(),
                                    role.account.tables_removed.end()),
              removed);
    EXPECT_EQ(
        std::set<std::string>(role.account.tables_kept.begin(), role.account.tables_kept.end()),
        after);

    const std::string texts = "SELECT COUNT(*) FROM TidxTexts";
    EXPECT_EQ(static_cast<int64_t>(role.account.index_texts_removed),
              Count(single, texts) - Count(role.database, texts));
    // Without this, a conversion that removed no texts and reported none would pass the comparison
    // above as 0 == 0.
    EXPECT_GT(role.account.index_texts_removed, 0u);
    for (const auto& [type, groups] : role.account.index_groups_removed) {
      const std::string of_type =
          "SELECT COUNT(*) FROM TidxGroups WHERE Type = " + std::to_string(type);
      // A fresh top-level group of the type stands where the removed ones were.
      const int64_t fresh = role.account.new_top_level_group && type == 0 ? 1 : 0;
      // The fresh group makes the plain difference one too small: with 10 groups of type 0 all
      // removed and one added, 10 - 1 + 1 gives the 10 that the account reports.
      EXPECT_EQ(static_cast<int64_t>(groups),
                Count(single, of_type) - Count(role.database, of_type) + fresh)
          << "type " << type;
    }
    for (const SystemEntryChange& e : role.account.system_entries) {
      // An entry with a new value must be there exactly once with that value; one without a new
      // value must be gone, so its row is counted by section and entry alone.
      const std::string row = "SELECT COUNT(*) FROM TcfgSystem WHERE Section = '" + e.section +
                              "' AND Entry = '" + e.entry + "'" +
                              (e.new_value ? " AND Value = '" + *e.new_value + "'" : "");
      EXPECT_EQ(Count(role.database, row), e.new_value ? 1 : 0) << e.section << "\\" << e.entry;
    }
  }
  EXPECT_EQ(account.server.formula_old_prefix, "Single1_Formula.");
  EXPECT_EQ(account.server.formula_new_prefix, "S1.");
  // Adds up the two places where the new prefix shows: the ProgIDs of the formulas and the entries
  // of the FormulaComponents section.
  const std::string renamed =
      "SELECT (SELECT COUNT(*) FROM TvbfFormulas WHERE ProgID LIKE 'S1.%') + (SELECT COUNT(*) "
      "FROM TcfgSystem WHERE Section = 'FormulaComponents' AND Entry LIKE 'S1.%')";
  EXPECT_EQ(static_cast<int64_t>(account.server.formula_values_changed),
            Count(m.Host("C:\\Out\\Server\\S1.kav"), renamed));
  EXPECT_GT(account.server.formula_values_changed, 0u);
}

// An account that cannot be saved is said, and the conversion is then one with messages; the
// other folder still gets its account.
TEST(AccountSaving, AFailedSaveShowsItsMessageAndTheConversionIsNotClean) {
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject({});
  FaultPlan plan;
  // The pattern matches the server's account file alone, so the other writes, the client's account
  // among them, go through.
  plan.FailMatching("FileSystem::WriteFile", "*\\Out\\Server\\ConversionAccount.json");
  FaultyFileSystem faulty(m.fs, plan);
  LoadedConverter converter(Ports{faulty, m.registry, m.ui, m.clock, m.engine});
  HeadlessDialogFactory dialogs(converter, kInputs, nullptr);
  // The factory takes the converter and the converter points back to the factory, so the link is
  // set once both exist, and before the conversion starts.
  converter.dialogs = &dialogs;

  EXPECT_EQ(ConvertSingleToClientServer(converter, "Single1"), "C1:S1");
  EXPECT_EQ(converter.LastOutcome, ConversionOutcome::kWithMessages);
  ASSERT_EQ(m.ui.boxes.size(), 2u);
  EXPECT_EQ(m.ui.boxes[1].title, "SaveConversionAccount");
  // rfind with start position 0 can match only at the very beginning, so this tests that the
  // message starts with "61".
  EXPECT_EQ(m.ui.boxes[1].text.rfind("61", 0), 0u) << m.ui.boxes[1].text;
  ASSERT_TRUE(converter.last_account);
  // Read through the machine's own files, not through the faulty file system.
  EXPECT_EQ(m.files.Read("C:\\Out\\Client\\ConversionAccount.json"),
            AccountJson(*converter.last_account));
  EXPECT_FALSE(m.files.Exists("C:\\Out\\Server\\ConversionAccount.json"));
}

}  // namespace
}  // namespace kav::testing
