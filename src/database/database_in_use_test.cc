#include "database/database_in_use.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "fixtures/other_connection.h"
#include "fixtures/temp_prefix.h"

namespace kav {
namespace {

TEST(DatabaseInUse, SeesAnotherProcesssConnectionByTheLocksSqliteTakes) {
  struct Case {
    const char* what;
    const char* how;  // what the other process runs and stays with
    bool seen;
  };
  const Case cases[] = {
      {"log mode, open", "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(x);", true},
      {"log mode, reading", "PRAGMA journal_mode=WAL; BEGIN; SELECT * FROM t;", true},
      {"journal mode, writing", "PRAGMA journal_mode=DELETE; BEGIN IMMEDIATE;", true},
      {"journal mode, reading", "PRAGMA journal_mode=DELETE; BEGIN; SELECT * FROM t;", true},
      // Between transactions a connection of the journal mode holds no lock.
      {"journal mode, idle", "PRAGMA journal_mode=DELETE; SELECT 1;", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.path() + "/S.kav";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(DatabaseInUse(path)) << c.what << ": before";
    {
      testing::OtherConnection other(path, c.how);
      ASSERT_TRUE(other.open()) << c.what;
      EXPECT_EQ(DatabaseInUse(path), c.seen) << c.what;
    }
    EXPECT_FALSE(DatabaseInUse(path)) << c.what << ": after the other process ended";
  }
  EXPECT_FALSE(DatabaseInUse("/nonexistent/S.kav"));
}

}  // namespace
}  // namespace kav
