#include "database/overlay_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/run_kavconvert.h"
#include "fixtures/temp_prefix.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

// Runs each statement on a connection through `vfs` (nullptr: the default one, which makes the
// file if need be) and gives the
// rows of the last, one string each, then the integrity check's answer.
std::vector<std::string> RunSteps(const std::string& path, const char* vfs,
                                  const std::vector<std::string>& statements) {
  sqlite3* db = nullptr;
  const int create = vfs == nullptr ? SQLITE_OPEN_CREATE : 0;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | create, vfs), SQLITE_OK);
  std::vector<std::string> rows;
  auto query = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        row += (i > 0 ? "|" : "") + std::string(text != nullptr ? text : "NULL");
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(s);
  };
  for (const std::string& sql : statements) {
    rows.clear();
    query(sql);
  }
  std::vector<std::string> result = rows;
  rows.clear();
  query("PRAGMA integrity_check");
  result.insert(result.end(), rows.begin(), rows.end());
  sqlite3_close_v2(db);
  return result;
}

// Changes scattered over a file of several thousand pages (past the index's first chunks), the
// file grown, shrunk by a vacuum (whole chunks of the index forgotten, one in part) and grown
// again: the connection through the overlay sees what one through the default VFS sees of a
// copy, and the origin keeps its bytes.
TEST(OverlayVfsTest, ReadsBackEveryChangeAsTheFileWouldAndLeavesTheOriginAlone) {
  testing::TempDir dir;
  const std::string origin = dir.path() + "/origin.kav";
  const std::string copy = dir.path() + "/copy.kav";
  RunSteps(origin, nullptr,
           {"CREATE TABLE T (ID INTEGER PRIMARY KEY, P INTEGER, B BLOB)",
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)"
            " INSERT INTO T SELECT i, i % 97, randomblob(400) FROM n"});
  fs::copy_file(origin, copy);
  const std::string before = testing::SlurpHostFile(origin);
  ASSERT_GT(before.size(), 3 * 1024 * 4096u);

  const std::vector<std::string> steps = {
      "DELETE FROM T WHERE P % 3 = 0",
      "UPDATE T SET B = zeroblob(50) WHERE ID % 11 = 0",
      "INSERT INTO T (P, B) SELECT P + 1000, B FROM T WHERE ID % 5 = 0",
      "DELETE FROM T WHERE ID < 20000",
      "VACUUM",
      "INSERT INTO T (P, B) SELECT P + 2000, randomblob(300) FROM T WHERE ID % 2 = 0",
      "SELECT count(*), sum(P), sum(length(B)), sum(ID) FROM T",
  };
  const std::vector<std::string> seen = RunSteps(copy, nullptr, steps);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "ok");
  EXPECT_EQ(RunSteps(origin, OverlayVfsName(), steps), seen);
  EXPECT_EQ(testing::SlurpHostFile(origin) == before, true) << "the origin's bytes changed";
}

}  // namespace
}  // namespace kav
