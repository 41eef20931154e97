/*
 * Checks the life of a role's open-table set: opening fills it from the role's list, lookups and
 * pruning use it, and closing commits the database and drops both. Both roles share the code under
 * test, so several tests loop over the two role constants. Counting databases and recordsets stand
 * in for the real ones to count scans and to make a close or a deletion fail. The last test runs
 * all steps in order and compares the resulting file with one changed by plain SQL.
 */
#include "projectdb/table_sets.h"

#include <gtest/gtest.h>

#include "fixtures/fake_central_view.h"
#include "fixtures/test_rig.h"
#include "projectdb/formula_values.h"
#include "projectdb/index_texts.h"
#include "projectdb/system_entries.h"
#include "projectdb/table_pruning.h"

namespace kav {
namespace {

using testing::ProjectDbOptions;
using testing::ProjectDbRig;

// Lists the names in the set's own order. The set must exist, since the optional is dereferenced
// unchecked; call this only after an opening.
std::vector<std::string> Keys(RoleState& state) {
  std::vector<std::string> keys;
  for (const auto& [name, rs] : state.tables->entries()) keys.push_back(name);
  return keys;
}

std::vector<std::string> Names(std::span<const std::string_view> list) {
  return {list.begin(), list.end()};
}

// Every table the builder makes that the client list leaves out.
std::vector<std::string> ServerOnlyTables() {
  std::vector<std::string> names;
  for (const auto& t : testing::SingleProjectTables()) {
    if (!t.client_keeps) names.push_back(t.name);
  }
  return names;
}

// Opening clears the set before filling it, so a second run ends with the same list rather than a
// doubled one.
TEST(OpenAllTables, OpensTheRoleListInOrderAndOnceEachWhenRunTwice) {
  for (const Role* role : {&kServerRole, &kClientRole}) {
    ProjectDbRig rig;
    rig.Open(*role, rig.Build());
    EXPECT_TRUE(OpenAllTables(rig.converter(), *role)) << role->open_all_tables;
    EXPECT_TRUE(OpenAllTables(rig.converter(), *role)) << role->open_all_tables;
    EXPECT_EQ(Keys(rig.state(*role)), Names(role->tables)) << role->open_all_tables;
    EXPECT_TRUE(rig.ui().boxes.empty()) << role->open_all_tables;
  }
}

// The fixture's table list and the role lists must agree in content and order, so a table added to
// one has to be added to the other at the same place.
TEST(OpenAllTables, TheListsAreTheSingleProjectTablesOfEachRole) {
  std::vector<std::string> server, client;
  for (const auto& t : testing::SingleProjectTables()) {
    server.push_back(t.name);
    if (t.client_keeps) client.push_back(t.name);
  }
  EXPECT_EQ(Names(kServerRole.tables), server);
  EXPECT_EQ(Names(kClientRole.tables), client);
}

TEST(OpenAllTables, AClientDatabaseWithoutTheServerTablesOpensCompletely) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  options.omit_tables = ServerOnlyTables();
  rig.Open(kClientRole, rig.Build(options));
  EXPECT_TRUE(OpenAllClientTables(rig.converter()));
  // The client's list has 11 tables. None of the omitted ones is on it, so their absence goes
  // unreported.
  EXPECT_EQ(rig.state(kClientRole).tables->size(), 11u);
  EXPECT_TRUE(rig.ui().boxes.empty());
}

TEST(OpenAllTables, OpensEveryListedTableThatExistsAndReportsEachMissingOne) {
  struct Case {
    const Role* role;
    // The order matters because message i is compared with entry i below.
    std::vector<std::string> missing;  // in list order
  } cases[] = {
      {&kServerRole, {"TidxForms"}},  {&kServerRole, {"TalaGroups"}},
      {&kServerRole, {"TvbfParams"}}, {&kServerRole, {"TidxTextFlags", "TpdbSimulation"}},
      {&kClientRole, {"TidxTexts"}},  {&kClientRole, {"TcfgBinary", "TidxTextFlags"}},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.role->open_all_tables) + " without " + c.missing[0];
    ProjectDbRig rig;
    ProjectDbOptions options;
    options.omit_tables = c.missing;
    rig.Open(*c.role, rig.Build(options));
    EXPECT_FALSE(OpenAllTables(rig.converter(), *c.role)) << label;
    std::vector<std::string> expected = Names(c.role->tables);
    for (const std::string& table : c.missing) std::erase(expected, table);
    EXPECT_EQ(Keys(rig.state(*c.role)), expected) << label;
    // A fatal check, because the loop below indexes one box per missing table.
    ASSERT_EQ(rig.ui().boxes.size(), c.missing.size()) << label;
    for (size_t i = 0; i < c.missing.size(); ++i) {
      // "Table not found" comes from the database while opening. A later lookup in the set says
      // "Table not open" under the same number, 3078.
      EXPECT_EQ(rig.ui().boxes[i].text, "3078     Table not found: " + c.missing[i]) << label;
      EXPECT_EQ(rig.ui().boxes[i].title, c.role->open_all_tables) << label;
      EXPECT_EQ(rig.ui().boxes[i].buttons, Buttons::kOk) << label;
    }
  }
}

TEST(CloseAllTables, ReleasesHandleAndSetAndANewOpenFindsNoDatabase) {
  ProjectDbRig rig;
  rig.OpenBuilt(kServerRole);
  CloseAllServerTables(rig.converter());
  EXPECT_EQ(rig.state(kServerRole).database, nullptr);
  EXPECT_FALSE(rig.state(kServerRole).tables.has_value());

  // The set is created anew before the database is asked for, so it exists but is empty. Error 91
  // is not the missing-table error, so it ends the opening at the first table and gives one
  // message instead of one per listed table.
  EXPECT_FALSE(OpenAllServerTables(rig.converter()));
  ASSERT_TRUE(rig.state(kServerRole).tables.has_value());
  EXPECT_EQ(rig.state(kServerRole).tables->size(), 0u);
  ASSERT_EQ(rig.ui().boxes.size(), 1u);
  EXPECT_EQ(rig.ui().boxes[0].text, "91     Object variable not set: ServerDatabase");
  EXPECT_EQ(rig.ui().boxes[0].title, "OpenAllServerTables");

  // Closing what is already closed shows nothing.
  CloseAllServerTables(rig.converter());
  EXPECT_EQ(rig.ui().boxes.size(), 1u);
}

TEST(CloseAllTables, CommitsTheChangesMadeThroughTheSet) {
  ProjectDbRig rig;
  std::string path = rig.OpenBuilt(kClientRole);
  // The reference is good only until the tables are closed, because the set owns the recordset and
  // destroys it then.
  Recordset& system = OpenTable(rig.converter(), kClientRole, "TcfgSystem");
  system.AddNew();
  system.SetField("Section", Value::Text("Probe"));
  system.Update();
  CloseAllClientTables(rig.converter());
  EXPECT_EQ(
      testing::QueryRows(rig.Host(path), "SELECT count(*) FROM TcfgSystem WHERE Section = 'Probe'"),
      (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(CloseAllTables, PassesOverARecordsetButReportsAFailedCommit) {
  ProjectDbRig rig;
  rig.OpenBuilt(kServerRole);
  rig.Count(kServerRole, "TalaGroups").fail_close = true;
  // The shared flag outlives its recordset, which closing destroys, so it can still be read
  // afterwards.
  std::shared_ptr<bool> last_closed = rig.Count(kServerRole, "TvbfParams").closed;
  CloseAllServerTables(rig.converter());
  EXPECT_TRUE(*last_closed);
  EXPECT_TRUE(rig.ui().boxes.empty());

  rig.OpenBuilt(kClientRole, {}, "Other");
  auto* db = static_cast<testing::CountingDatabase*>(rig.state(kClientRole).database.get());
  // Unlike a recordset's failed close, a failed database close loses the role's changes and so
  // must be shown. The handle and the set are released even then.
  db->fail_close = true;
  CloseAllClientTables(rig.converter());
  ASSERT_EQ(rig.ui().boxes.size(), 1u);
  EXPECT_EQ(rig.ui().boxes[0].text, "61     Disk full: the commit failed");
  EXPECT_EQ(rig.ui().boxes[0].title, "CloseAllClientTables");
  EXPECT_EQ(rig.state(kClientRole).database, nullptr);
  EXPECT_FALSE(rig.state(kClientRole).tables.has_value());
}

TEST(OpenTable, NamesTheTableThatIsNotOpen) {
  ProjectDbRig rig;
  // Caught by hand so that both the number and the description can be checked. No database is open
  // here, yet the error is 3078 and not 91, because the lookup consults only the set.
  try {
    OpenTable(rig.converter(), kClientRole, "TcfgSystem");
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kTableNotFound);
    EXPECT_EQ(e.description(), "Table not open: TcfgSystem");
  }
  // The lookup made the set, empty, as any first use does.
  EXPECT_TRUE(rig.state(kClientRole).tables.has_value());
}

// ---- pruning

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// What a role's copy of a complete single project keeps: its tables, the hidden, the linked and
// the system tables.
std::vector<std::string> KeptTables(const Role& role) {
  // The four added tables carry nonzero attributes, so pruning passes them over for either role.
  std::vector<std::string> names = Names(role.tables);
  names.insert(names.end(),
               {testing::kHiddenTable, testing::kLinkedTable, "MSysObjects", "MSysTableDefs"});
  return Sorted(names);
}

TEST(RemoveTables, ACompleteCopyKeepsTheRoleTablesAndTheFlaggedOnes) {
  for (const Role* role : {&kServerRole, &kClientRole}) {
    ProjectDbRig rig;
    std::string path = rig.OpenBuilt(*role);
    auto* db = static_cast<testing::CountingDatabase*>(rig.state(*role).database.get());
    EXPECT_TRUE(RemoveTables(rig.converter(), *role)) << role->remove_tables;
    // Three plain extra tables belong to neither role, and the client also loses the 25 tables
    // that only the server keeps.
    size_t deleted = role == &kServerRole ? 3 : 3 + 25;
    // The definitions are read once at the start and again after each deletion, which makes 4
    // scans for the server and 29 for the client.
    EXPECT_EQ(db->scans, static_cast<int>(deleted + 1)) << role->remove_tables;
    rig.Close(*role);
    EXPECT_EQ(testing::TableNames(rig.Host(path)), KeptTables(*role)) << role->remove_tables;
    EXPECT_TRUE(rig.ui().boxes.empty()) << role->remove_tables;
  }
}

TEST(RemoveTables, ADatabaseOfExactlyTheRoleTablesLosesNothingInOneScan) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  options.omit_tables = ServerOnlyTables();
  options.extra_tables = false;
  std::string path = rig.OpenBuilt(kClientRole, options);
  auto* db = static_cast<testing::CountingDatabase*>(rig.state(kClientRole).database.get());
  EXPECT_TRUE(RemoveClientTables(rig.converter()));
  // The first scan finds nothing to delete, so no second one is needed.
  EXPECT_EQ(db->scans, 1);
  rig.Close(kClientRole);
  std::vector<std::string> expected = Names(kClientRole.tables);
  expected.insert(expected.end(), {"MSysObjects", "MSysTableDefs"});
  EXPECT_EQ(testing::TableNames(rig.Host(path)), Sorted(expected));
}

TEST(RemoveTables, KeepsListedTablesThatAnIncompleteOpenDidNotReach) {
  ProjectDbRig rig;
  std::string path = rig.OpenBuilt(kServerRole);
  // An opening that a fault ended at TidxForms (number 15) holds only the 14 tables before it.
  auto& entries = rig.state(kServerRole).tables->entries();
  entries.erase(entries.begin() + 14, entries.end());
  // Pruning checks the role's list as well as the set. By the set alone, every listed table from
  // TidxForms on would be deleted with its rows.
  EXPECT_TRUE(RemoveServerTables(rig.converter()));
  rig.Close(kServerRole);
  EXPECT_EQ(testing::TableNames(rig.Host(path)), KeptTables(kServerRole));
  EXPECT_TRUE(rig.ui().boxes.empty());
}

TEST(RemoveTables, KeepsAListedTableStoredInAnotherSpelling) {
  // The engine finds table names without regard to case, so the role opened this table.
  struct Case {
    const Role* role;
    const char* listed;
    const char* stored;
  } cases[] = {
      {&kServerRole, "TvbfAlias", "TVBFALIAS"},
      {&kClientRole, "TidxFonts", "tidxfonts"},
  };
  for (const Case& c : cases) {
    ProjectDbRig rig;
    ProjectDbOptions options;
    // The listed spelling is left out and the table created under another, so just one table
    // matches the name.
    options.omit_tables = {c.listed};
    std::string path = rig.Build(options);
    testing::ExecSql(rig.Host(path), std::string("CREATE TABLE ") + c.stored + " (ID INTEGER)");
    rig.Open(*c.role, path);
    EXPECT_TRUE(OpenAllTables(rig.converter(), *c.role)) << c.stored;
    EXPECT_TRUE(RemoveTables(rig.converter(), *c.role)) << c.stored;
    rig.Close(*c.role);
    std::vector<std::string> names = testing::TableNames(rig.Host(path));
    // The set's key is the listed spelling and the definition carries the stored one, so this
    // count drops to 0 if pruning compares them exactly.
    EXPECT_EQ(std::count(names.begin(), names.end(), c.stored), 1) << c.stored;
    EXPECT_TRUE(rig.ui().boxes.empty()) << c.stored;
  }
}

TEST(RemoveTables, ReportsAFailingDeletionAndKeepsWhatWentBefore) {
  ProjectDbRig rig;
  std::string path = rig.OpenBuilt(kClientRole);
  auto* db = static_cast<testing::CountingDatabase*>(rig.state(kClientRole).database.get());
  db->fail_delete_of = "TpdbAlign";
  EXPECT_FALSE(RemoveClientTables(rig.converter()));
  ASSERT_EQ(rig.ui().boxes.size(), 1u);
  EXPECT_EQ(rig.ui().boxes[0].text, "3211     Table in use: TpdbAlign");
  EXPECT_EQ(rig.ui().boxes[0].title, "RemoveClientTables");
  // Nothing is rolled back after the failure: closing commits the deletions already made.
  rig.Close(kClientRole);
  std::vector<std::string> names = testing::TableNames(rig.Host(path));
  // Deleted in the engine's order (by name without case) until TpdbAlign.
  EXPECT_EQ(std::count(names.begin(), names.end(), "TchrTrends"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "TpdbAlign"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "TvbfParams"), 1);
}

// Error 91 is raised inside the trap, so the caller gets false and a message that names the role's
// handle, not an exception.
TEST(RemoveTables, WithoutADatabaseReportsTheMissingHandle) {
  ProjectDbRig rig;
  EXPECT_FALSE(RemoveClientTables(rig.converter()));
  ASSERT_EQ(rig.ui().boxes.size(), 1u);
  EXPECT_EQ(rig.ui().boxes[0].text, "91     Object variable not set: ClientDatabase");
  EXPECT_EQ(rig.ui().boxes[0].title, "RemoveClientTables");
}

// ---- the whole database side of a role

TEST(RoleDatabase, EndsAsTheSameChangesMadeWithSetBasedSql) {
  for (bool server : {true, false}) {
    const Role& role = server ? kServerRole : kClientRole;
    ProjectDbRig rig;
    ProjectDbOptions options;
    options.groups = 400;
    options.texts = 5000;
    std::string path = rig.Build(options);
    // Both files are built from the same options, so any difference in the final dumps comes from
    // the conversion steps.
    std::string reference = rig.Build(options, "Reference");
    testing::FakeCentralView dialog;
    dialog.server_name = "Plant Server";
    dialog.server_path = "D:\\Plant\\Server";
    dialog.client_name = "Plant Client";
    dialog.client_path = "D:\\Plant\\Client";
    testing::ReferenceConversion conversion;
    conversion.server = server;
    conversion.name = server ? dialog.server_name : dialog.client_name;
    conversion.path = server ? dialog.server_path : dialog.client_path;
    conversion.server_name = dialog.server_name;
    // Must match the fixture's designer file, "Single.vbg", whose extension the client writer
    // carries over.
    conversion.designer_extension = "vbg";
    if (server) {
      // These prefixes must equal the ones passed to ChangeFormulaValues below; the space in
      // "Plant Server" appears there as an underscore.
      conversion.formula_old = "Single_Formula.";
      conversion.formula_new = "Plant_Server.";
    }
    testing::ExecSql(rig.Host(reference), testing::ReferenceSql(options, conversion));

    LoadedConverter& c = rig.converter();
    rig.Open(role, path);
    if (server) {
      // Opening comes first because the row steps work on the open recordsets, and closing last
      // because it commits. The results are not checked one by one: a trapped failure leaves a
      // message, and the dumps show a wrong outcome.
      OpenAllServerTables(c);
      RemoveServerTables(c);
      RemoveServerIndexTexts(c);
      bool formula = false;
      WriteServerSystemEntries(c, dialog.Request(), formula);
      ChangeFormulaValues(c, "Single_Formula.", "Plant_Server.");
      CloseAllServerTables(c);
    } else {
      OpenAllClientTables(c);
      RemoveClientTables(c);
      RemoveClientIndexTexts(c);
      std::string designer;
      WriteClientSystemEntries(c, dialog.Request(), designer);
      CloseAllClientTables(c);
    }
    EXPECT_TRUE(rig.ui().boxes.empty()) << role.open_all_tables;
    EXPECT_EQ(testing::DumpDatabase(rig.Host(path)), testing::DumpDatabase(rig.Host(reference)))
        << role.open_all_tables;
  }
}

}  // namespace
}  // namespace kav
