// A damaged project file whose records are out of order: a loop over a recordset still ends,
// with an error that says so, instead of finding the same record again and again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "fixtures/test_rig.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;

// A table of 20 records on one page of 512 bytes, whose cell pointers 1 and 2 are swapped: a
// search for the record after the third lands on the second.
std::string BuildOutOfOrderTable(ProjectDbRig& rig) {
  const std::string path = "C:\\Projects\\Damaged.kav";
  const std::string host = rig.Host(path);
  fs::create_directories(fs::path(host).parent_path());
  std::ofstream{host};  // an empty file is an empty database
  std::string sql = "PRAGMA page_size = 512; CREATE TABLE t (ID INTEGER, Type INTEGER);";
  for (int i = 1; i <= 20; ++i) {
    sql += "INSERT INTO t VALUES (" + std::to_string(i) + ", " + (i % 2 ? "-10" : "0") + ");";
  }
  ExecSql(host, sql);
  const int root = std::stoi(QueryRows(host, "SELECT rootpage FROM sqlite_master").at(0).at(0));
  std::fstream file(host, std::ios::in | std::ios::out | std::ios::binary);
  const std::streamoff pointers = (root - 1) * 512 + 8;
  char cells[6];
  file.seekg(pointers);
  file.read(cells, 6);
  std::swap(cells[2], cells[4]);
  std::swap(cells[3], cells[5]);
  file.seekp(pointers);
  file.write(cells, 6);
  return path;
}

// Each loop ends, and sees no record twice: with the error, or (the deletes of the second loop
// change the page, and SQLite may then find its way) at its end or the first record lost.
TEST(DamagedFile, ALoopOverRecordsOutOfOrderEndsWithAnError) {
  const std::string damaged =
      "3343 Unrecognised database format: table t (its records are out of order; the file is "
      "damaged)";
  struct Loop {
    const char* what;
    std::function<void(Recordset&)> first;
    std::function<bool(Recordset&)> at_end;
    std::function<void(Recordset&)> next;
    bool must_fail;
  } loops[] = {
      {"MoveFirst and MoveNext", [](Recordset& rs) { rs.MoveFirst(); },
       [](Recordset& rs) { return rs.Eof(); }, [](Recordset& rs) { rs.MoveNext(); }, true},
      {"FindFirst and FindNext, deleting", [](Recordset& rs) { rs.FindFirst("Type = -10"); },
       [](Recordset& rs) { return rs.NoMatch(); },
       [](Recordset& rs) {
         rs.Delete();
         rs.FindNext("Type = -10");
       },
       false},
  };
  for (const Loop& loop : loops) {
    ProjectDbRig rig;
    const std::string path = BuildOutOfOrderTable(rig);
    std::unique_ptr<Database> db = rig.converter().DatabaseEngine().OpenDatabase(path);
    std::unique_ptr<Recordset> rs = db->OpenRecordset("t");
    std::string error;
    std::set<int64_t> seen;
    try {
      for (loop.first(*rs); !loop.at_end(*rs); loop.next(*rs)) {
        ASSERT_TRUE(seen.insert(rs->GetField("ID").AsInteger()).second)
            << loop.what << ": a record came again";
      }
    } catch (const RuntimeError& e) {
      error = std::to_string(e.number()) + " " + e.description();
    }
    if (loop.must_fail) {
      EXPECT_EQ(error, damaged) << loop.what;
    } else {
      // A record that its rowid no longer finds reads as deleted: an error too, that ends it.
      EXPECT_TRUE(error.empty() || error == damaged || error == "3167 Record is deleted: table t")
          << loop.what << ": " << error;
    }
  }
}

}  // namespace
}  // namespace kav::testing
