/*
 * Runs the database engine against real SQLite files in a temporary folder and compares what
 * recordsets show with what the files hold. A typical test builds a file with plain SQL, opens it
 * through the engine, searches, edits or deletes, calls Close and reads the file back with plain
 * SQL. The setup SQL for a file runs before the engine opens it, because an open database holds
 * the write transaction. Errors are compared as number and full text, so changing a message breaks
 * tests here.
 */
#include "database/sqlite_engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/value_list.h"
#include "database/vfs_helpers.h"
#include "files/linux_file_system.h"
#include "fixtures/sqlite_prefix.h"
#include "runtime/error.h"

namespace kav {
namespace {

// A prefix whose drive C: is a fresh temporary folder, with an engine over its file system.
class EngineTest : public testing::SqlitePrefixTest {
 protected:
  // The base class is constructed first, so fs_ exists by the time the engine stores its reference
  // to it.
  EngineTest() : engine_(fs_) {}

  // A database with the tables most tests use.
  void MakeProject(const std::string& name = "p.kav") {
    // Type 0 matches IDs 1, 2 and 4, while -101 and -112 occur once each, on 3 and 5. Flags are
    // stored as 0 and -1. Delete needs its brackets because it is an SQL keyword, and the names
    // with ß and ä exercise case folding beyond ASCII. Changing a row means working out the
    // expected IDs of several tests again.
    Sql(name,
        "CREATE TABLE TidxGroups (ID INTEGER PRIMARY KEY, ParentID LONG, Name VARCHAR(255), "
        "Type INTEGER, Rename BIT, [Delete] YESNO, Parameter LONG);"
        "INSERT INTO TidxGroups VALUES (1, 0, 'Root', 0, -1, 0, 0), (2, 1, 'Sub', 0, 0, 0, 0),"
        " (3, 0, 'Alarms', -101, 0, 0, 0), (4, 3, 'straße', 0, 0, -1, 0),"
        " (5, 0, 'ärger', -112, -1, 0, 0);"
        "CREATE TABLE TcfgSystem (Section TEXT, Entry TEXT, Value TEXT);"
        "INSERT INTO TcfgSystem VALUES ('Global', 'ProjectName', 'Demo'),"
        " ('Global', 'Empty', NULL), ('ServerComponents', 'KaFormula', '1');");
  }

  void MakeTexts();

  // The table registry of a project with a hidden table, a linked one and a record of a hidden
  // table that is no longer there.
  void MakeTableRegistry(const std::string& name) {
    // HiddenOne has both a record and a table, LinkedTexts is a linked table with a record only,
    // and GoneHidden is a hidden record without a table. TableDefs is expected to list the first
    // two and leave out the third.
    Sql(name,
        "CREATE TABLE HiddenOne (A INTEGER);"
        "CREATE TABLE MSysTableDefs (Name TEXT, Attributes INTEGER, Connect TEXT,"
        " SourceTableName TEXT);"
        "INSERT INTO MSysTableDefs VALUES ('HiddenOne', 1, NULL, NULL),"
        " ('LinkedTexts', 1073741824, ';DATABASE=C:\\other.kav', 'TidxTexts'),"
        " ('GoneHidden', 1, NULL, NULL);");
  }

  SqliteEngine engine_;
};

// The database's TableDefs as "<name> <attributes>".
std::vector<std::string> Listed(Database& db) {
  // Keeps the order TableDefs returns, so a comparison with the result checks the sorting as well
  // as the names and attributes.
  std::vector<std::string> listed;
  for (const TableDef& d : db.TableDefs()) {
    listed.push_back(d.name + " " + std::to_string(d.attributes));
  }
  return listed;
}

// Runs `f`, which must raise; returns "<number> <description>".
template <typename F>
std::string ErrorOf(F&& f) {
  // Only RuntimeError is caught, so an exception of another type escapes and fails the test by
  // itself. When f returns normally the result is "no error", which then shows up in the failed
  // comparison.
  try {
    f();
  } catch (const RuntimeError& e) {
    return std::to_string(e.number()) + " " + e.description();
  }
  return "no error";
}

TEST_F(EngineTest, OpeningFailuresNameTheFileAndLeaveItAsItWas) {
  // The streams are temporaries that close at the end of their statement, so both files are
  // complete on disk before the engine sees them. SQLite by itself takes a zero-length file for a
  // new database, so the engine has to refuse the empty one explicitly.
  std::ofstream(Host("notes.kav")) << "Just some text, long enough to look like a page header.\n";
  std::ofstream(Host("empty.kav"));
  const std::string text_before = ReadBytes("notes.kav");

  // A missing file, a missing folder and a drive that leads nowhere give the same 3024, and the
  // message repeats the Windows path as it was passed, not the host path.
  EXPECT_EQ(ErrorOf([&] { engine_.OpenDatabase("C:\\missing.kav"); }),
            "3024 Database file not found: C:\\missing.kav");
  EXPECT_EQ(ErrorOf([&] { engine_.OpenDatabase("C:\\nofolder\\p.kav"); }),
            "3024 Database file not found: C:\\nofolder\\p.kav");
  EXPECT_EQ(ErrorOf([&] { engine_.OpenDatabase("Q:\\p.kav"); }),
            "3024 Database file not found: Q:\\p.kav");
  EXPECT_EQ(ErrorOf([&] { engine_.OpenDatabase("C:\\notes.kav"); }),
            "3343 Unrecognised database format: C:\\notes.kav");
  EXPECT_EQ(ErrorOf([&] { engine_.OpenDatabase("C:\\empty.kav"); }),
            "3343 Unrecognised database format: C:\\empty.kav");
  EXPECT_EQ(ErrorOf([&] { engine_.OpenDatabase("C:\\"); }),
            "3051 Database cannot be opened (not a file): C:\\");

  // An engine that wrote a header or began its transaction before judging the format would have
  // changed these bytes or left a journal behind.
  EXPECT_EQ(ReadBytes("notes.kav"), text_before);
  EXPECT_EQ(ReadBytes("empty.kav"), "");
  struct stat st {};
  EXPECT_NE(::stat(Host("notes.kav-journal").c_str(), &st), 0);
  EXPECT_NE(::stat(Host("missing.kav").c_str(), &st), 0) << "opening must not create the file";
}

TEST_F(EngineTest, LockedOrReadOnlyFileIs3051) {
  MakeProject();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Host("p.kav").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's reserved lock, which still lets others read but admits no
  // second writer. The engine has to fail while opening, since that is when its own write
  // transaction starts, and not at some later first edit.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(ErrorOf([&] { engine_.OpenDatabase("C:\\p.kav"); }),
            "3051 Database is locked: C:\\p.kav");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // This step runs before the skip for root, so a file without write permission must be refused
  // even for a process that the mode would not stop.
  ASSERT_EQ(::chmod(Host("p.kav").c_str(), 0444), 0);
  EXPECT_EQ(ErrorOf([&] { engine_.OpenDatabase("C:\\p.kav"); }),
            "3051 Database cannot be opened for writing: C:\\p.kav");
  ASSERT_EQ(::chmod(Host("p.kav").c_str(), 0644), 0);

  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  // Mode 0200 leaves write but no read permission, and the message is the same as for a read-only
  // file. Root can read whatever the mode says, hence the skip just before.
  ASSERT_EQ(::chmod(Host("p.kav").c_str(), 0200), 0);
  EXPECT_EQ(ErrorOf([&] { engine_.OpenDatabase("C:\\p.kav"); }),
            "3051 Database cannot be opened for writing: C:\\p.kav");
}

TEST_F(EngineTest, OneTransactionCommittedByCloseAndRolledBackWithoutIt) {
  MakeProject();
  const std::string schema = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
  const std::vector<std::string> schema_before = Rows("p.kav", schema);
  {
    auto db = engine_.OpenDatabase("C:\\P.KAV");  // the path's case does not matter
    auto rs = db->OpenRecordset("TcfgSystem");
    rs->FindFirst("Entry = 'ProjectName'");
    rs->Edit();
    rs->SetField("Value", Value::Text("Changed"));
    rs->Update();
    // TidxGroups can be dropped because the only open recordset is on the other table. The drop
    // and the edit share one transaction, so the missing Close must undo both.
    db->DeleteTableDef("TidxGroups");
    // Destroyed without Close.
  }
  EXPECT_EQ(Rows("p.kav", "SELECT Value FROM TcfgSystem WHERE Entry = 'ProjectName'"),
            std::vector<std::string>{"Demo"});
  EXPECT_EQ(Rows("p.kav", schema), schema_before);

  auto db = engine_.OpenDatabase("C:\\p.kav");
  auto rs = db->OpenRecordset("TcfgSystem");
  rs->FindFirst("Entry = 'ProjectName'");
  rs->Edit();
  rs->SetField("Value", Value::Text("Changed"));
  rs->Update();
  db->Close();  // closes the recordset too
  EXPECT_EQ(Rows("p.kav", "SELECT Value FROM TcfgSystem WHERE Entry = 'ProjectName'"),
            std::vector<std::string>{"Changed"});
  struct stat st {};
  EXPECT_NE(::stat(Host("p.kav-journal").c_str(), &st), 0) << "no journal is left behind";
  // The recordset object outlives the Close that closed it and from then on raises 3420. Its
  // message still names the table, and the database's message the path, so both names must stay
  // available after the connection is gone.
  EXPECT_EQ(ErrorOf([&] { rs->MoveFirst(); }), "3420 Recordset is closed: table TcfgSystem");
  EXPECT_EQ(ErrorOf([&] { db->TableDefs(); }), "3420 Database is closed: C:\\p.kav");
}

TEST_F(EngineTest, AddNewAppendsAndKeepsTheCurrentRecord) {
  MakeProject();
  auto db = engine_.OpenDatabase("C:\\p.kav");
  auto rs = db->OpenRecordset("TidxGroups");
  // The search puts the position on ID 3. The record added below gets ID 6, but the position must
  // still be on 3 after Update, so the walk goes on through 4, 5 and 6 and then reaches Eof.
  rs->FindFirst("Name = 'Alarms'");
  rs->AddNew();
  rs->SetField("ParentID", Value::Integer(0));
  rs->SetField("Name", Value::Text("New"));
  rs->SetField("Type", Value::Integer(0));
  rs->SetField("Rename", Value::Boolean(true));
  rs->SetField("Delete", Value::Boolean(false));
  EXPECT_EQ(rs->GetField("Name").AsText(), "New") << "the edit buffer is read during AddNew";
  rs->Update();
  EXPECT_EQ(rs->GetField("Name").AsText(), "Alarms");
  rs->MoveNext();
  EXPECT_EQ(rs->GetField("ID").AsInteger(), 4);
  rs->MoveNext();
  rs->MoveNext();
  EXPECT_EQ(rs->GetField("Name").AsText(), "New");
  EXPECT_EQ(rs->GetField("ID").AsInteger(), 6) << "the table supplies the ID";
  EXPECT_EQ(rs->GetField("Rename"), Value::Boolean(true));
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  // A new key moves the record in rowid order; the position goes with it.
  rs->MoveFirst();
  rs->Edit();
  // With IDs 1 to 6, changing 1 to 100 makes this the last record, so the next MoveNext reaches
  // Eof. A position that had stayed at the old rowid 1 would go on to ID 2 instead.
  rs->SetField("ID", Value::Integer(100));
  rs->Update();
  EXPECT_EQ(rs->GetField("Name").AsText(), "Root");
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  db->Close();
  EXPECT_EQ(Rows("p.kav", "SELECT ID, Rename, [Delete] FROM TidxGroups WHERE Name = 'New'"),
            std::vector<std::string>{"6|-1|0"});
}

TEST_F(EngineTest, CounterColumnWithoutPrimaryKeyGetsTheNextNumber) {
  // SQLite gives COUNTER no meaning of its own and the table has no primary key, so the engine
  // supplies the value: the largest ID is 7, the new one 7 + 1 = 8. The rowids here are 1 and 2,
  // so a number taken from the rowid would be noticed.
  Sql("c.kav", "CREATE TABLE T (ID COUNTER, Name TEXT); INSERT INTO T VALUES (7, 'a');");
  auto db = engine_.OpenDatabase("C:\\c.kav");
  auto rs = db->OpenRecordset("T");
  rs->AddNew();
  rs->SetField("Name", Value::Text("b"));
  rs->Update();
  db->Close();
  EXPECT_EQ(Rows("c.kav", "SELECT ID, Name FROM T ORDER BY rowid"),
            (std::vector<std::string>{"7|a", "8|b"}));
}

TEST_F(EngineTest, DeleteKeepsThePositionOnTheDeletedRecord) {
  MakeProject();
  auto db = engine_.OpenDatabase("C:\\p.kav");
  auto rs = db->OpenRecordset("TidxGroups");
  rs->FindFirst("ID = 2");
  rs->Delete();
  EXPECT_EQ(ErrorOf([&] { rs->GetField("Name"); }), "3167 Record is deleted: table TidxGroups");
  EXPECT_EQ(ErrorOf([&] { rs->Edit(); }), "3167 Record is deleted: table TidxGroups");
  EXPECT_EQ(ErrorOf([&] { rs->Delete(); }), "3167 Record is deleted: table TidxGroups");
  // The position is still at the deleted 2, so the move looks for the next rowid above it and
  // finds 3. After MoveFirst the same move goes from 1 to 3, because the deleted record is passed
  // over.
  rs->MoveNext();
  EXPECT_EQ(rs->GetField("ID").AsInteger(), 3);
  rs->MoveFirst();
  rs->MoveNext();
  EXPECT_EQ(rs->GetField("ID").AsInteger(), 3);

  // A record deleted through another recordset is deleted here too.
  auto other = db->OpenRecordset("TidxGroups");
  other->FindFirst("ID = 3");
  other->Delete();
  EXPECT_EQ(ErrorOf([&] { rs->GetField("Name"); }), "3167 Record is deleted: table TidxGroups");
  EXPECT_EQ(ErrorOf([&] { rs->Delete(); }), "3167 Record is deleted: table TidxGroups");
  rs->MoveNext();
  EXPECT_EQ(rs->GetField("ID").AsInteger(), 4);
}

// Deletes reach the file later, in rowid order; until then every recordset, search and move
// treats the records as gone, and Close commits them.
TEST_F(EngineTest, DeletedRecordsAreGoneForEveryRecordsetAtOnce) {
  MakeProject();
  auto db = engine_.OpenDatabase("C:\\p.kav");
  auto a = db->OpenRecordset("TidxGroups");
  auto b = db->OpenRecordset("TidxGroups");
  auto c = db->OpenRecordset("TidxGroups");
  // Recordset a reads a field of record 3 before b deletes it, so a value it may have kept must
  // not be served afterwards. Recordset c only stands on the record and is used again after the
  // delete has reached the file.
  a->FindFirst("ID = 3");
  EXPECT_EQ(a->GetField("Name").AsText(), "Alarms");
  b->FindFirst("ID = 3");
  c->FindFirst("ID = 3");
  b->Delete();
  // ID is tried beside Name because it equals the rowid, which a recordset could answer from its
  // position without noticing that the record is gone.
  for (const char* field : {"Name", "ID"}) {
    EXPECT_EQ(ErrorOf([&] { a->GetField(field); }), "3167 Record is deleted: table TidxGroups")
        << field;
  }
  EXPECT_EQ(ErrorOf([&] { a->Edit(); }), "3167 Record is deleted: table TidxGroups");
  EXPECT_EQ(ErrorOf([&] { a->Delete(); }), "3167 Record is deleted: table TidxGroups");
  // Gone from the file too, before this recordset looked again.
  b->FindFirst("Name = 'Root'");  // a search in SQL: the delete reaches the file first
  ASSERT_FALSE(b->NoMatch());
  EXPECT_EQ(ErrorOf([&] { c->Delete(); }), "3167 Record is deleted: table TidxGroups");
  EXPECT_EQ(ErrorOf([&] { c->GetField("ID"); }), "3167 Record is deleted: table TidxGroups");
  a->MoveNext();
  EXPECT_EQ(a->GetField("ID").AsInteger(), 4);
  a->FindFirst("Type = -101");
  EXPECT_TRUE(a->NoMatch()) << "the only group of type -101 is gone";

  // FindNext and MoveNext go on from a deleted record.
  a->FindFirst("Type = 0");
  a->Delete();
  a->FindNext("Type = 0");
  // From the deleted 1, the next record of Type 0 is 2. Once that is deleted too, MoveNext passes
  // over 3, deleted earlier through b, and stops at 4.
  EXPECT_EQ(a->GetField("ID").AsInteger(), 2);
  a->Delete();
  a->MoveNext();
  EXPECT_EQ(a->GetField("ID").AsInteger(), 4);
  std::vector<int64_t> left;
  for (b->MoveFirst(); !b->Eof(); b->MoveNext()) left.push_back(b->GetField("ID").AsInteger());
  EXPECT_EQ(left, (std::vector<int64_t>{4, 5}));

  // A new record numbers on from the records left, as if the deletes had been done one by one.
  b->FindFirst("ID = 5");
  b->Delete();
  // Record 5 has just been deleted and 4 is the largest left, so the new one must get 4 + 1 = 5.
  // That holds only if the waiting delete reaches the table before the insert; otherwise SQLite
  // would still see 5 and hand out 6.
  b->AddNew();
  b->SetField("Name", Value::Text("New"));
  b->Update();
  b->MoveFirst();
  b->MoveNext();
  EXPECT_EQ(b->GetField("ID").AsInteger(), 5);
  EXPECT_EQ(b->GetField("Name").AsText(), "New");
  db->Close();
  EXPECT_EQ(Rows("p.kav", "SELECT ID, Name FROM TidxGroups ORDER BY ID"),
            (std::vector<std::string>{"4|straße", "5|New"}));
}

TEST_F(EngineTest, TableDefsSeeRecordsDeletedFromTheTableRegistry) {
  MakeProject();
  MakeTableRegistry("p.kav");
  auto db = engine_.OpenDatabase("C:\\p.kav");
  auto registry = db->OpenRecordset("MSysTableDefs");
  for (const char* name : {"HiddenOne", "LinkedTexts"}) {
    registry->FindFirst(std::string("Name = '") + name + "'");
    registry->Delete();
  }
  // Without its registry record HiddenOne is an ordinary table with Attributes 0, and LinkedTexts,
  // which existed only as a record, drops out. GoneHidden still has its record, but it is neither
  // linked nor a table of the file.
  EXPECT_EQ(Listed(*db), (std::vector<std::string>{"HiddenOne 0", "MSysTableDefs -2147483646",
                                                   "TcfgSystem 0", "TidxGroups 0"}));
  // The registry record is the only trace of GoneHidden. Once it is deleted DeleteTableDef must
  // find nothing and raise 3265, whether or not that delete has been written to the file yet.
  registry->FindFirst("Name = 'GoneHidden'");
  registry->Delete();
  EXPECT_EQ(ErrorOf([&] { db->DeleteTableDef("GoneHidden"); }),
            "3265 Item not found in this collection: table GoneHidden");
  registry->Close();
  db->DeleteTableDef("HiddenOne");
  db->Close();
  EXPECT_EQ(Rows("p.kav", "SELECT count(*) FROM MSysTableDefs"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("p.kav", "SELECT count(*) FROM sqlite_master WHERE name = 'HiddenOne'"),
            std::vector<std::string>{"0"});
}

// Rowids anywhere in 64 bits, negative ones included.
TEST_F(EngineTest, RecordsAnywhereInTheRowidRangeAreDeleted) {
  // The IDs lie at both ends of the 64-bit range, around zero, on either side of -512 and 512, and
  // at 2 to the power 40. Rowid arithmetic that overflows, rounds negative numbers towards zero or
  // drops high bits would confuse some of them.
  Sql("r.kav",
      "CREATE TABLE R (ID INTEGER PRIMARY KEY, V INTEGER);"
      "INSERT INTO R VALUES (-9223372036854775808, 1), (-513, 2), (-512, 3), (-1, 4), (0, 5),"
      " (511, 6), (512, 7), (1099511627776, 8), (9223372036854775807, 9);");
  const std::vector<std::string> ids = {
      "-9223372036854775808", "-513", "-512", "-1", "0", "511", "512", "1099511627776",
      "9223372036854775807"};
  auto db = engine_.OpenDatabase("C:\\r.kav");
  std::vector<std::unique_ptr<Recordset>> on;  // one recordset on each record
  for (const std::string& id : ids) {
    on.push_back(db->OpenRecordset("R"));
    on.back()->FindFirst("ID = " + id);
    ASSERT_FALSE(on.back()->NoMatch()) << id;
  }
  auto rs = db->OpenRecordset("R");
  for (; !rs->Eof(); rs->MoveNext()) {
    // V runs from 1 to 9 in ID order, so the odd values are the records at indexes 0, 2, 4, 6 and
    // 8 of ids. Delete keeps the position, which lets the loop call MoveNext as usual. The largest
    // rowid is among the deleted ones, so moving on from it must end at Eof without overflowing.
    if (rs->GetField("V").AsInteger() % 2 == 1) rs->Delete();
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(ErrorOf([&] { on[i]->GetField("V"); }), "3167 Record is deleted: table R")
          << ids[i];
    } else {
      EXPECT_EQ(on[i]->GetField("V").AsInteger(), static_cast<int64_t>(i + 1)) << ids[i];
    }
  }
  db->Close();
  EXPECT_EQ(Rows("r.kav", "SELECT ID FROM R ORDER BY ID"),
            (std::vector<std::string>{"-513", "-1", "511", "1099511627776"}));
}

TEST_F(EngineTest, FindNextLoopDeletesEveryMatch) {
  MakeProject();
  auto db = engine_.OpenDatabase("C:\\p.kav");
  auto rs = db->OpenRecordset("TidxGroups");
  std::vector<int64_t> deleted;
  rs->FindFirst("Type = 0");
  while (!rs->NoMatch()) {
    deleted.push_back(rs->GetField("ID").AsInteger());
    rs->Delete();
    // The search goes on from the record just deleted, so the loop neither starts again nor skips
    // a match.
    rs->FindNext("Type = 0");
  }
  EXPECT_EQ(deleted, (std::vector<int64_t>{1, 2, 4}));
  EXPECT_EQ(SearchIndexesOf(*db), std::vector<std::string>{}) << "a small table needs none";
  db->Close();
  EXPECT_EQ(Rows("p.kav", "SELECT ID FROM TidxGroups ORDER BY ID"),
            (std::vector<std::string>{"3", "5"}));
}

// A table large enough for the engine's search aids: ParentID is 3 for every seventh text and
// 10..14 for the others, plus one text each whose ParentID is text, Null, a fraction and '3'
// (stored as the integer 3).
void EngineTest::MakeTexts() {
  // The counts expected below follow from this data. There are 2857 multiples of 7 up to 20000,
  // and text 20004 makes 2858 with ParentID 3, because the column's numeric affinity turns '3'
  // into an integer. For 12, 4000 numbers leave 2 when divided by 5; 572 of them (7, 42, 77 and so
  // on) are multiples of 7, so 3428 remain. OwnKind is an index of the file itself, so searches on
  // Kind already have one.
  Sql("big.kav",
      "CREATE TABLE TidxTexts (ID INTEGER PRIMARY KEY, ParentID LONG, Kind LONG, Text1 TEXT);"
      "CREATE INDEX OwnKind ON TidxTexts (Kind);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
      " INSERT INTO TidxTexts SELECT i, CASE WHEN i % 7 = 0 THEN 3 ELSE i % 5 + 10 END,"
      " i % 3, 'text ' || i FROM n;"
      "INSERT INTO TidxTexts VALUES (20001, '3x', 0, 'a'), (20002, NULL, 0, 'b'),"
      " (20003, 3.5, 0, 'c'), (20004, '3', 0, 'd');");
}

// Deletes every match of each criterion in a FindFirst/FindNext loop; the number deleted.
int DeleteLoop(Recordset& rs, const std::vector<std::string>& criteria) {
  int deleted = 0;
  for (const std::string& criterion : criteria) {
    rs.FindFirst(criterion);
    while (!rs.NoMatch()) {
      ++deleted;
      rs.Delete();
      rs.FindNext(criterion);
    }
  }
  return deleted;
}

// Indexes are rows of sqlite_master too, so a search index that was not dropped before the commit
// shows up as a difference between two reads.
constexpr char kSchema[] = "SELECT type, name, sql FROM sqlite_master ORDER BY name";

TEST_F(EngineTest, LargeTableLoopDeletesEveryMatchAndLeavesTheSchemaAsItWas) {
  MakeTexts();
  const std::vector<std::string> schema_before = Rows("big.kav", kSchema);
  auto db = engine_.OpenDatabase("C:\\big.kav");
  auto rs = db->OpenRecordset("TidxTexts");
  EXPECT_EQ(DeleteLoop(*rs, {"ParentID = 3", "ParentID = 12", "ParentID = 99"}), 2857 + 1 + 3428);
  rs->FindFirst("ParentID = 3");
  EXPECT_TRUE(rs->NoMatch());
  EXPECT_EQ(SearchIndexesOf(*db), std::vector<std::string>{})
      << "a criterion \"column = n\" is served by the recordset's value list";
  db->Close();
  EXPECT_EQ(Rows("big.kav", kSchema), schema_before);
  // Of the four special texts only 20004 is gone. '3x', Null and 3.5 do not equal 3 and must
  // survive the loop.
  EXPECT_EQ(Rows("big.kav", "SELECT ID FROM TidxTexts WHERE ID > 20000"),
            (std::vector<std::string>{"20001", "20002", "20003"}));
  EXPECT_EQ(Rows("big.kav", "SELECT count(*) FROM TidxTexts"),
            std::vector<std::string>{std::to_string(20004 - 2857 - 1 - 3428)});
}

// Counts the syncs of rollback journals opened through the default VFS while it is installed
// in its place.
class JournalSyncs {
 public:
  JournalSyncs() {
    // The default is fetched before the new VFS is registered. Afterwards the same call would
    // return vfs_ itself, and opening a file would recurse.
    sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
    // The root's szOsFile is passed on because Open lets the root build its own file object in the
    // buffer SQLite allocates; too small a size would let it write past the end.
    vfs_ = sqlite::VfsOverRoot(root, "kav-test-journal-syncs", root->szOsFile);
    vfs_.xOpen = Open;
    vfs_.xDelete = [](sqlite3_vfs* vfs, const char* name, int sync_dir) {
      return sqlite::RootOf(vfs)->xDelete(sqlite::RootOf(vfs), name, sync_dir);
    };
    syncs_ = 0;
    // The 1 makes this VFS the default, so a database must be opened after this object is made and
    // closed before it is destroyed.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~JournalSyncs() { sqlite3_vfs_unregister(&vfs_); }
  int count() const { return syncs_; }

 private:
  // The default VFS's own file, its methods but xSync kept.
  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
    const int rc = sqlite::RootOf(vfs)->xOpen(sqlite::RootOf(vfs), name, file, flags, out_flags);
    // pMethods is null when the root could not set up the file, and then there is nothing to wrap.
    // The flag test keeps syncs of the database file itself out of the count.
    if (file->pMethods != nullptr && (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) {
      real_ = file->pMethods;
      // Copying the whole table keeps the root's version number and methods. They receive the same
      // sqlite3_file the root filled in, so they work unchanged once xSync is replaced in the
      // copy.
      counting_ = *real_;
      counting_.xSync = [](sqlite3_file* f, int sync_flags) {
        ++syncs_;
        return real_->xSync(f, sync_flags);
      };
      file->pMethods = &counting_;
    }
    return rc;
  }
  // The members are static because SQLite's method tables hold plain function pointers, which
  // leave a lambda no way to capture the object. Only one object can count at a time, and the
  // constructor starts again from zero.
  static inline const sqlite3_io_methods* real_ = nullptr;
  static inline sqlite3_io_methods counting_{};
  static inline int syncs_ = 0;
  sqlite3_vfs vfs_{};
};

// A delete that changes more pages than SQLite's default cache holds (some 5 MB of a table)
// keeps them in the engine's cache until the commit, whose journal syncs are the only ones: a
// cache that spills syncs the journal before each spill.
TEST_F(EngineTest, ALargeDeleteSyncsTheJournalOnlyAtItsCommit) {
  // Each text is padded to 100 digits, which brings 40000 rows to more than 4 MB. ParentID
  // alternates between 0 and 1, so the deletes are spread over the whole table instead of lying in
  // one stretch.
  Sql("wide.kav",
      "CREATE TABLE TidxTexts (ID INTEGER PRIMARY KEY, ParentID LONG, Text1 TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)"
      " INSERT INTO TidxTexts SELECT i, i % 2, printf('%0100d', i) FROM n;");
  // Guards the premise: with a table smaller than SQLite's default cache of 2000 KiB the test
  // would pass whatever cache the engine sets. The bound 4 << 20 is 4194304 bytes, or 1024 pages
  // of 4096, about twice that default.
  ASSERT_GT(std::stoll(Rows("wide.kav", "PRAGMA page_count")[0]) * 4096, 4 << 20);
  // Declared before db, so it is registered when the engine opens the file and destroyed after the
  // database.
  JournalSyncs syncs;
  auto db = engine_.OpenDatabase("C:\\wide.kav");
  auto rs = db->OpenRecordset("TidxTexts");
  EXPECT_EQ(DeleteLoop(*rs, {"ParentID = 0"}), 20000);
  rs.reset();
  db->Close();
  // SQLite may sync a journal twice in one commit, first its pages and then the header that counts
  // them, so two is the limit. Spills during the deletes would add more.
  EXPECT_LE(syncs.count(), 2);
  EXPECT_GE(syncs.count(), 1) << "the commit syncs its journal through the counted VFS";
  EXPECT_EQ(Rows("wide.kav", "SELECT count(*), min(ParentID), max(ParentID) FROM TidxTexts"),
            std::vector<std::string>{"20000|1|1"});
}

TEST_F(EngineTest, DeletesAreRolledBackWithEverythingElse) {
  MakeTexts();
  {
    auto db = engine_.OpenDatabase("C:\\big.kav");
    auto rs = db->OpenRecordset("TidxTexts");
    EXPECT_EQ(DeleteLoop(*rs, {"ParentID = 3", "ParentID = 12"}), 2857 + 1 + 3428);
    rs->FindFirst("ID = 1");
    // This is the last call before the database goes, so the delete may not have reached the table
    // yet. The rollback must cover it as well as those already written, giving 20004 rows again.
    rs->Delete();
    // Destroyed without Close.
  }
  EXPECT_EQ(Rows("big.kav", "SELECT count(*) FROM TidxTexts"), std::vector<std::string>{"20004"});
}

// Values spread over more than 16 bits, negative ones included: the list finds, in rowid
// order, what SQL finds, and passes over records deleted through another recordset; so does a
// list too long for memory, which lies in a private file.
TEST_F(EngineTest, ValueListsFindWhatSqlFinds) {
  for (const size_t rows : {size_t{20000}, ValueList::kRunKeys + 5000}) {
    const std::string file = "v" + std::to_string(rows) + ".kav";
    // 401 is prime and does not divide 7919, so the remainder takes each value from 0 to 400
    // before it repeats, and P takes the multiples of 500 from -100000 to 100000. In 20000 rows
    // each occurs about 50 times. The value 123 is no multiple of 500 and must find nothing.
    Sql(file,
        "CREATE TABLE V (ID INTEGER PRIMARY KEY, P INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(rows) +
            ") INSERT INTO V SELECT i, (i * 7919) % 401 * 500 - 100000 FROM n;");
    const std::vector<std::string> values = {"-100000", "0", "100000", "-99500", "123"};
    std::vector<std::vector<std::string>> expected;
    for (const std::string& v : values) {
      expected.push_back(Rows(file, "SELECT ID FROM V WHERE P = " + v + " ORDER BY ID"));
    }
    // The delete further down needs a first, a second and a third match of P = 0.
    ASSERT_GT(expected[1].size(), 2u);
    auto db = engine_.OpenDatabase("C:\\" + file);
    auto rs = db->OpenRecordset("V");
    auto other = db->OpenRecordset("V");
    for (size_t i = 0; i < values.size(); ++i) {
      std::vector<std::string> found;
      for (rs->FindFirst("P = " + values[i]); !rs->NoMatch(); rs->FindNext("P = " + values[i])) {
        found.push_back(std::to_string(rs->GetField("ID").AsInteger()));
      }
      EXPECT_EQ(found, expected[i]) << rows << " rows: " << values[i];
    }
    EXPECT_EQ(SearchIndexesOf(*db), std::vector<std::string>{});

    // The second match is deleted after rs has already searched P, so a list made by then still
    // holds its rowid. FindNext must pass over it and reach the third match.
    other->FindFirst("ID = " + expected[1][1]);
    other->Delete();
    rs->FindFirst("P = 0");
    rs->FindNext("P = 0");
    EXPECT_EQ(std::to_string(rs->GetField("ID").AsInteger()), expected[1][2]) << rows << " rows";
  }
}

// A long table's value list is read from the file by connections beside the database's own
// only while its transaction has not changed the table; a table it changed is listed as the
// transaction sees it. Either way the list finds what SQL finds in the transaction.
TEST_F(EngineTest, ALongTablesListIsReadBesideTheTransactionOnlyWhileItHasNotChangedTheTable) {
  // The threshold counts the rowid span, so the gaps left by the DELETE at 3, 1003 and so on do
  // not matter: the first and last rowids, 1 and 262144 + 1000 = 263144, stay.
  const int64_t rows = SqliteEngine::kListBesideThreshold + 1000;
  Sql("long.kav",
      "CREATE TABLE V (ID INTEGER PRIMARY KEY, P INTEGER);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(rows) +
          ") INSERT INTO V SELECT i, i % 997 FROM n;"
          "DELETE FROM V WHERE ID % 1000 = 3;");  // rowids with gaps
  const std::vector<std::string> in_file = Rows("long.kav", "SELECT ID FROM V WHERE P = 5");
  // One case below deletes the record with ID 5 and expects the rest of this list, so 5 has to be
  // the first match.
  ASSERT_EQ(in_file.front(), "5");
  // Moves to the record of that ID without a search (a search would make a list of its own).
  auto move_to = [](Recordset& rs, int64_t id) {
    // The loop does not test Eof, so an ID that is not in the table ends in error 3021.
    for (rs.MoveFirst(); rs.GetField("ID").AsInteger() != id;) rs.MoveNext();
  };
  struct Case {
    const char* what;
    std::function<void(Recordset&)> before;  // done through another recordset of the table
    std::vector<std::string> expected;
    bool beside;
  };
  std::vector<std::string> edited = in_file;
  // Record 10 holds P = 10 until its case sets it to 5. The matches in the file are 5, 1002, 1999
  // and so on, so 10 belongs second in rowid order.
  edited.insert(edited.begin() + 1, "10");
  const Case cases[] = {
      {"the table as in the file", [](Recordset&) {}, in_file, true},
      {"a record edited to match",
       [&](Recordset& rs) {
         move_to(rs, 10);
         rs.Edit();
         rs.SetField("P", Value::Integer(5));
         rs.Update();
       },
       edited, false},
      {"a matching record deleted",
       [&](Recordset& rs) {
         move_to(rs, 5);
         rs.Delete();
       },
       std::vector<std::string>(in_file.begin() + 1, in_file.end()), false},
      {"another file renamed into the path (last: it stays there)",
       [&](Recordset&) {
         // The open database goes on reading the old file, which keeps its content, while the path
         // now names one where P is 5 in each row. Connections opened by that path would report
         // 263144 matches, so the list has to come from the database's own connection.
         Sql("other.kav",
             "CREATE TABLE V (ID INTEGER PRIMARY KEY, P INTEGER);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(rows) + ") INSERT INTO V SELECT i, 5 FROM n;");
         ASSERT_EQ(::rename(Host("other.kav").c_str(), Host("long.kav").c_str()), 0);
       },
       in_file, false},
  };
  for (const Case& c : cases) {
    auto db = engine_.OpenDatabase("C:\\long.kav");
    auto other = db->OpenRecordset("V");
    // Runs after OpenDatabase, so edits made here belong to the open transaction and are not yet
    // visible to other connections reading the file.
    c.before(*other);
    auto rs = db->OpenRecordset("V");
    std::vector<std::string> found;
    for (rs->FindFirst("P = 5"); !rs->NoMatch(); rs->FindNext("P = 5")) {
      found.push_back(std::to_string(rs->GetField("ID").AsInteger()));
    }
    EXPECT_EQ(found, c.expected) << c.what;
    // The counter goes up once for a list, however many connections shared the reading, and the
    // repeated FindNext calls do not add to it.
    EXPECT_EQ(ListsMadeBesideOf(*db), c.beside ? 1 : 0) << c.what;
    EXPECT_EQ(SearchIndexesOf(*db), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(EngineTest, CompoundCriteriaOnALargeTableUseATemporaryIndex) {
  MakeTexts();
  const std::vector<std::string> schema_before = Rows("big.kav", kSchema);
  auto db = engine_.OpenDatabase("C:\\big.kav");
  auto rs = db->OpenRecordset("TidxTexts");
  // Columns that the rowid or an index of the file serve get no index of their own.
  rs->FindFirst("ID = 20000 And Text1 = 'text 20000'");
  EXPECT_FALSE(rs->NoMatch());
  rs->FindFirst("Kind = 2 And Text1 Like 'text*'");
  EXPECT_FALSE(rs->NoMatch());
  EXPECT_EQ(SearchIndexesOf(*db), std::vector<std::string>{});
  // The first criterion needs multiples of 7 that leave 1 when divided by 3: 7, 28, 49 and so on
  // in steps of 21, 953 of them up to 20000. Text 20004 has Kind 0 and stays. None of the texts is
  // empty, so the second criterion deletes the full 3428.
  EXPECT_EQ(DeleteLoop(*rs, {"ParentID = 3 And Kind = 1", "ParentID = 12 And Text1 <> ''"}),
            953 + 3428);
  // Both criteria test ParentID, so a single index serves them.
  EXPECT_EQ(SearchIndexesOf(*db), std::vector<std::string>{"kav_find_TidxTexts_ParentID"});
  db->Close();
  EXPECT_EQ(Rows("big.kav", kSchema), schema_before);
  EXPECT_EQ(Rows("big.kav", "SELECT count(*) FROM TidxTexts WHERE ParentID = 3"),
            std::vector<std::string>{std::to_string(2858 - 953)});
}

TEST_F(EngineTest, SearchesSeeChangesMadeBetweenThem) {
  MakeTexts();
  auto db = engine_.OpenDatabase("C:\\big.kav");
  auto rs = db->OpenRecordset("TidxTexts");
  auto other = db->OpenRecordset("TidxTexts");
  rs->FindFirst("ParentID = 12");
  EXPECT_EQ(rs->GetField("ID").AsInteger(), 2);

  // Another recordset moves text 7 into group 12.
  other->FindFirst("ID = 7");
  other->Edit();
  other->SetField("ParentID", Value::Integer(12));
  other->Update();
  // As a multiple of 7, text 7 had ParentID 3 when the first search ran. A list left from then
  // would go on to text 12, so FindNext has to take the edit into account.
  rs->FindNext("ParentID = 12");
  EXPECT_EQ(rs->GetField("ID").AsInteger(), 7);

  // This recordset adds one, and deletes one it did not find by searching.
  rs->AddNew();
  rs->SetField("ParentID", Value::Integer(12));
  rs->Update();
  // The added record does not become current: the position is still on 7 and moves to 8, whose
  // ParentID is 8 % 5 + 10 = 13. Deleting it leaves group 13 one short of its 3429 texts.
  rs->MoveNext();
  EXPECT_EQ(rs->GetField("ID").AsInteger(), 8);
  rs->Delete();
  int in_group_13 = 0;
  rs->FindFirst("ParentID = 13");
  for (; !rs->NoMatch(); rs->FindNext("ParentID = 13")) ++in_group_13;
  EXPECT_EQ(in_group_13, 3429 - 1);

  std::vector<int64_t> found;
  rs->FindFirst("ParentID = 12");
  while (!rs->NoMatch()) {
    found.push_back(rs->GetField("ID").AsInteger());
    rs->FindNext("ParentID = 12");
  }
  // The two extra matches are text 7, moved in by the other recordset, and the added record, whose
  // ID is 20004 + 1 = 20005.
  ASSERT_EQ(found.size(), 3428u + 2);
  EXPECT_EQ(found[0], 2);
  EXPECT_EQ(found[1], 7);
  EXPECT_EQ(found.back(), 20005);
}

TEST_F(EngineTest, ValuesBeyond32BitsAreFoundAllTheSame) {
  MakeTexts();
  Sql("big.kav", "INSERT INTO TidxTexts VALUES (30000, 5000000000, 0, 'far');");
  auto db = engine_.OpenDatabase("C:\\big.kav");
  auto rs = db->OpenRecordset("TidxTexts");
  rs->FindFirst("ParentID = 5000000000");
  ASSERT_FALSE(rs->NoMatch());
  EXPECT_EQ(rs->GetField("ID").AsInteger(), 30000);
  EXPECT_EQ(DeleteLoop(*rs, {"ParentID = 3"}), 2858);
  // In the plain table ParentID = 3 is served without an index. With 5000000000 in the column,
  // more than the 4294967295 that 32 bits can hold, these searches are expected to leave a
  // temporary index instead.
  EXPECT_EQ(SearchIndexesOf(*db), std::vector<std::string>{"kav_find_TidxTexts_ParentID"});
}

// Triggers write behind the recordsets' backs: searches see what they wrote, and deletes are
// done at once for them to act on.
TEST_F(EngineTest, WritesMadeByTriggersAreSeenAtOnce) {
  MakeTexts();
  Sql("big.kav",
      "CREATE TABLE Moves (TextID INTEGER);"
      "CREATE TRIGGER Move AFTER INSERT ON Moves BEGIN"
      " UPDATE TidxTexts SET ParentID = 99 WHERE ID = NEW.TextID; END;"
      "CREATE TABLE Gone (ID INTEGER);"
      "CREATE TRIGGER Log AFTER DELETE ON TidxTexts BEGIN INSERT INTO Gone VALUES (OLD.ID); END;");
  auto db = engine_.OpenDatabase("C:\\big.kav");
  auto texts = db->OpenRecordset("TidxTexts");
  auto moves = db->OpenRecordset("Moves");
  auto gone = db->OpenRecordset("Gone");
  // Finds nothing, but may leave a value list of ParentID behind. The trigger then changes text 5
  // from 5 % 5 + 10 = 10 to 99 without a recordset of TidxTexts taking part, and the repeated
  // search must not answer from the old list.
  texts->FindFirst("ParentID = 99");
  EXPECT_TRUE(texts->NoMatch());
  moves->AddNew();
  moves->SetField("TextID", Value::Integer(5));
  moves->Update();
  texts->FindFirst("ParentID = 99");
  ASSERT_FALSE(texts->NoMatch());
  EXPECT_EQ(texts->GetField("ID").AsInteger(), 5);
  // The delete trigger has to fire at once. If the delete were held back, Gone would still be
  // empty and the MoveFirst below would raise 3021. The recordset on Gone was opened while that
  // table was empty and must see the new row all the same.
  texts->Delete();
  gone->MoveFirst();
  ASSERT_FALSE(gone->Eof());
  EXPECT_EQ(gone->GetField("ID").AsInteger(), 5);
}

TEST_F(EngineTest, TextComparisonsFoldFullUnicodeCaseAndNullNeverMatches) {
  MakeProject();
  auto db = engine_.OpenDatabase("C:\\p.kav");
  auto groups = db->OpenRecordset("TidxGroups");
  auto config = db->OpenRecordset("TcfgSystem");
  // The expected text is the first match in rowid order. STRASSE finds straße because full folding
  // turns ß into ss, which a letter-by-letter comparison would miss. Rename = -1 And Type <> 0
  // passes over Root, whose Type is 0. Value <> 'Demo' And Section = 'Global' finds nothing:
  // ProjectName holds Demo, and the Null of Empty satisfies no comparison.
  struct Case {
    Recordset* rs;
    const char* criteria;
    const char* found;  // Name or Entry of the first match, or nullptr
  } cases[] = {
      {groups.get(), "Name = 'STRASSE'", "straße"},
      {groups.get(), "Name='ÄRGER'", "ärger"},
      {groups.get(), "name = \"root\"", "Root"},
      {groups.get(), "Name Like 'STR*'", "straße"},
      {groups.get(), "Name Like 'A?arms'", "Alarms"},
      {groups.get(), "Rename = True And Type = -112", "ärger"},
      {groups.get(), "Rename = -1 And Type <> 0", "ärger"},
      {groups.get(), "[Delete] = True", "straße"},
      {config.get(), "Section='global' AND Entry='PROJECTNAME'", "ProjectName"},
      {config.get(), "Value = Null", nullptr},
      {config.get(), "Value <> 'Demo' And Section = 'Global'", nullptr},
      {config.get(), "Value Is Null", "Empty"},
      {config.get(), "Not Value = '1'", "ProjectName"},
  };
  for (const Case& c : cases) {
    c.rs->FindFirst(c.criteria);
    if (!c.found) {
      EXPECT_TRUE(c.rs->NoMatch()) << c.criteria;
      continue;
    }
    ASSERT_FALSE(c.rs->NoMatch()) << c.criteria;
    const char* field = c.rs == groups.get() ? "Name" : "Entry";
    EXPECT_EQ(c.rs->GetField(field).AsText(), c.found) << c.criteria;
  }
}

TEST_F(EngineTest, FieldsReadByDeclaredType) {
  // The declared type decides the result: 2 in a DOUBLE column reads as Double, 42 in a VARCHAR as
  // the text '42', and 1 in a YESNO as True although the engine itself stores -1. X has no type,
  // so its text comes back as stored.
  Sql("t.kav",
      "CREATE TABLE T (I INTEGER, L LONG, R REAL, D DOUBLE, S TEXT, V VARCHAR(50), B BOOLEAN,"
      " Bt BIT, Y YESNO, Dt DATETIME, Da DATE, N TEXT, X);"
      "INSERT INTO T VALUES (1, -2, 1.5, 2, 'abc', 42, -1, 0, 1, '2024-03-01 12:30:00',"
      " '2024-03-02 00:00:00', NULL, 'free');");
  auto db = engine_.OpenDatabase("C:\\t.kav");
  auto rs = db->OpenRecordset("T");
  const struct {
    const char* field;
    Value expected;
  } cases[] = {
      {"I", Value::Integer(1)},
      {"L", Value::Integer(-2)},
      {"R", Value::Double(1.5)},
      {"D", Value::Double(2)},
      {"S", Value::Text("abc")},
      {"V", Value::Text("42")},
      {"B", Value::Boolean(true)},
      {"Bt", Value::Boolean(false)},
      {"Y", Value::Boolean(true)},
      {"Dt", Value::Date("2024-03-01 12:30:00")},
      {"Da", Value::Date("2024-03-02 00:00:00")},
      {"N", Value::Null()},
      {"X", Value::Text("free")},
      {"i", Value::Integer(1)},
  };
  for (const auto& c : cases) EXPECT_EQ(rs->GetField(c.field), c.expected) << c.field;
  EXPECT_EQ(ErrorOf([&] { rs->GetField("Missing"); }),
            "3265 Item not found in this collection: field Missing of table T");
  // GetField returns the Null without raising, as the loop above shows. The error comes from
  // AsText and still names the field and table.
  EXPECT_EQ(ErrorOf([&] { rs->GetField("N").AsText(); }),
            "94 Invalid use of Null: field N of table T");
}

TEST_F(EngineTest, NoCurrentRecordAndOtherMisuse) {
  MakeProject();
  Sql("p.kav", "CREATE TABLE Empty (A INTEGER);");
  auto db = engine_.OpenDatabase("C:\\p.kav");
  EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("TidxForms"); }), "3078 Table not found: TidxForms");
  // The lower-case name opens the table, and the messages below give it as the schema spells it.
  auto empty = db->OpenRecordset("empty");
  EXPECT_TRUE(empty->Eof());
  EXPECT_EQ(ErrorOf([&] { empty->GetField("A"); }), "3021 No current record: table Empty");
  EXPECT_EQ(ErrorOf([&] { empty->MoveFirst(); }), "3021 No current record: table Empty");
  EXPECT_EQ(ErrorOf([&] { empty->MoveNext(); }), "3021 No current record: table Empty");
  EXPECT_EQ(ErrorOf([&] { empty->Delete(); }), "3021 No current record: table Empty");
  // There is no current record here either, yet the error is 3020 and not 3021, so the check for
  // Edit or AddNew comes first.
  EXPECT_EQ(ErrorOf([&] { empty->SetField("A", Value::Integer(1)); }),
            "3020 Field set without Edit or AddNew: field A of table Empty");
  EXPECT_EQ(ErrorOf([&] { empty->Update(); }), "3020 Update without Edit or AddNew: table Empty");
  // The table has no rows, so the criterion must be parsed and its fields looked up before records
  // are read. Otherwise a wrong name or a missing quote would pass as a plain NoMatch.
  EXPECT_EQ(ErrorOf([&] { empty->FindFirst("B = 1"); }),
            "3070 Unknown field B in filter expression on table Empty: B = 1");
  EXPECT_EQ(ErrorOf([&] { empty->FindFirst("A = 'x"); }),
            "3077 Syntax error in filter expression: A = 'x");
  EXPECT_EQ(ErrorOf([&] { db->DeleteTableDef("Empty"); }), "3211 Table is in use: Empty");
  // Closing the recordset is what lifts the 3211: the same drop now succeeds, and repeating it
  // finds no table.
  empty->Close();
  db->DeleteTableDef("Empty");
  EXPECT_EQ(ErrorOf([&] { db->DeleteTableDef("Empty"); }),
            "3265 Item not found in this collection: table Empty");

  auto groups = db->OpenRecordset("TidxGroups");
  groups->FindFirst("Type = 42");
  EXPECT_TRUE(groups->NoMatch());
  groups->MoveFirst();
  while (!groups->Eof()) groups->MoveNext();
  EXPECT_EQ(ErrorOf([&] { groups->GetField("ID"); }), "3021 No current record: table TidxGroups");
}

TEST_F(EngineTest, TableDefsListEveryTableByNameWithItsAttributes) {
  MakeProject();
  MakeTableRegistry("p.kav");
  // AUTOINCREMENT makes SQLite create sqlite_sequence, which must be listed as a system table like
  // MSysTableDefs. The mixed case tests the order: sorted by bytes, alpha and sqlite_sequence
  // would come after Zeta.
  Sql("p.kav",
      "CREATE TABLE alpha (A INTEGER); CREATE TABLE Zeta (A INTEGER);"
      "CREATE TABLE Counted (ID INTEGER PRIMARY KEY AUTOINCREMENT);"
      "INSERT INTO Counted DEFAULT VALUES;");
  auto db = engine_.OpenDatabase("C:\\p.kav");
  EXPECT_EQ(Listed(*db), (std::vector<std::string>{
                             "alpha 0", "Counted 0", "HiddenOne 1", "LinkedTexts 1073741824",
                             "MSysTableDefs -2147483646", "sqlite_sequence -2147483646",
                             "TcfgSystem 0", "TidxGroups 0", "Zeta 0"}));

  // LinkedTexts has no SQLite table, so deleting it means removing its registry record, while ZETA
  // is a real table without one. Both names are given in a different case from the stored one, and
  // the records of HiddenOne and GoneHidden must stay.
  db->DeleteTableDef("linkedtexts");
  db->DeleteTableDef("ZETA");
  db->Close();
  EXPECT_EQ(Rows("p.kav", "SELECT Name FROM MSysTableDefs ORDER BY Name"),
            (std::vector<std::string>{"GoneHidden", "HiddenOne"}));
  EXPECT_EQ(Rows("p.kav", "SELECT count(*) FROM sqlite_master WHERE name = 'Zeta'"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace kav
