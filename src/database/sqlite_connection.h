// The connection that the SQLite engine's database and its recordsets share, and the small
// pieces of SQLite plumbing they both use. Internal to the engine (sqlite_engine.h is its port).
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/rowid_set.h"
#include "database/ticking_vfs.h"
#include "database/value_list.h"
#include "runtime/busy_pump.h"
#include "runtime/error.h"

namespace kav::sqlite {

// A prepared statement, finalized with its owner.
class Stmt {
 public:
  Stmt() = default;
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  sqlite3_stmt* get() const { return s_; }
  sqlite3_stmt** out() { return &s_; }
  explicit operator bool() const { return s_ != nullptr; }
  void Finalize() {
    sqlite3_finalize(s_);
    s_ = nullptr;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Resets a statement when leaving a scope, so that no statement stays active between calls.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* s) : s_(s) {}
  ~ResetOnExit() { sqlite3_reset(s_); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* s_;
};

// The run-time error for a failed SQLite call on `what` (a table or file, for the message).
[[noreturn]] void RaiseSqlite(sqlite3* db, int rc, const std::string& what);

// Table and field names are matched without regard to case.
bool SameName(std::string_view a, std::string_view b);

std::string ColumnText(sqlite3_stmt* s, int i);

class SqliteRecordset;
struct ListCollector;

// What the connection knows of one table.
struct TableState {
  int64_t writes = 0;  // SQL writes to the table (applied deletes included), for cached knowledge
  // Records deleted through a recordset and not yet deleted in the file (see ApplyDeletes).
  RowidSet deleted;
  std::string quoted;      // the table's name for SQL
  std::string rowid_name;  // how SQL names its rowid
  Stmt delete_one, delete_marked, span;
};

// The SQL function that tells the statement applying a table's deletes which rows go.
inline constexpr char kDeletedFunction[] = "kav_deleted";

// Deleted records beyond this many blocks of RowidSet are applied at once, to bound the memory.
inline constexpr size_t kMaxDeletedBlocks = size_t{1} << 16;

// The connection shared by a database and its recordsets; it outlives whichever goes last, and
// after Close or the database's destruction it is closed (db == nullptr).
struct Connection {
  sqlite3* db = nullptr;
  std::string path;     // the Windows path, for messages
  int64_t version = 0;  // counts the writes, so recordsets know when a cached row is stale
  // Whether SQL can change tables beyond what a statement names: triggers, or foreign keys when
  // enforced. Those writes would go unseen by what the recordsets know of a table, so deletes
  // are then done at once and searches get no value lists.
  bool hidden_writes = true;
  std::unordered_map<std::string, TableState> tables;
  std::optional<std::vector<std::string>> table_names;  // see TableNames
  const RowidSet* applying = nullptr;                   // the set kDeletedFunction answers from
  ListCollector* collecting = nullptr;  // where kCollectFunction puts what it is given
  std::vector<std::string> temp_indexes;
  std::unordered_set<SqliteRecordset*> recordsets;
  BusyPump* pump = nullptr;  // ticked by every call, SQL step and file access, see SetBusyPump
  // The file's host path when other connections may read it beside this one (a file of its
  // own, not a dry run's overlay): what they read is the state this transaction began from.
  std::string host_beside;
  std::pair<dev_t, ino_t> beside_file{};  // the file's identity when it was opened
  int lists_made_beside = 0;              // for diagnostics and tests

  ~Connection() { Shutdown(false); }

  void Tick() {
    if (pump != nullptr) pump->Tick();
  }

  TableState& State(const std::string& table) { return tables[table]; }

  void Wrote(const std::string& table) {
    ++version;
    ++State(table).writes;
  }

  // Deletes the table's deleted records from the file. Deletes are kept back until other SQL
  // reads or writes the table (or the database closes), and then done in rowid order, each page
  // once, instead of one random page at a time. Raises as the DELETE does; the records that
  // failed to go stay marked and go at the next try.
  void ApplyDeletes(TableState& t, const std::string& what);
  // The largest rowid of the table less the smallest (0 when empty), at most INT64_MAX - 1.
  int64_t RowidSpan(TableState& t, const std::string& what);

  void ApplyDeletes(const std::string& table, const std::string& what) {
    auto it = tables.find(table);
    if (it != tables.end()) ApplyDeletes(it->second, what);
  }

  // Prepares `sql` into `stmt` unless it already holds a statement.
  sqlite3_stmt* Prepare(Stmt& stmt, const std::string& sql, const std::string& what) {
    if (!stmt) {
      const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, stmt.out(), nullptr);
      if (rc != SQLITE_OK) RaiseSqlite(db, rc, what);
    }
    return stmt.get();
  }

  // The same, building the SQL only when the statement is not prepared yet.
  template <typename BuildSql>
  sqlite3_stmt* PrepareOnce(Stmt& stmt, BuildSql&& build, const std::string& what) {
    return stmt ? stmt.get() : Prepare(stmt, build(), what);
  }

  void Exec(const std::string& sql, const std::string& what) {
    RequireTransaction();
    TickScope ticking(pump);
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) RaiseSqlite(db, rc, what);
  }

  // Steps a statement once: true for a row, false when done.
  bool Step(sqlite3_stmt* s, const std::string& what) {
    Tick();
    RequireTransaction();
    TickScope ticking(pump);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    RaiseSqlite(db, sqlite3_extended_errcode(db), what);
  }

  // After some I/O and out-of-memory errors SQLite rolls the whole transaction back by itself;
  // a statement run after that would commit on its own, so half a role's work would reach the
  // file. Refuse all further work instead: the database's changes either all happen or none.
  void RequireTransaction() {
    if (sqlite3_get_autocommit(db)) {
      Raise(err::kTransactionLost,
            "The changes to " + path + " were rolled back after an earlier error");
    }
  }

  // Finalizes everything, then commits (dropping the search indexes first) or rolls back.
  void Shutdown(bool commit);
};

// Every table of the file, by its own spelling (see the definition for when it is read).
const std::vector<std::string>& TableNames(Connection& c);
// The table of that name: spelled so, or else the first that differs only in case.
std::optional<std::string> FindTable(Connection& c, std::string_view name);

void BindValue(Connection& c, sqlite3_stmt* s, int i, const Value& v);

// What the aggregate kCollectFunction gathers a value list into: the pairs in the order read.
struct ListCollector {
  ValueList& list;
  bool beyond_32_bits = false;  // a pair the list cannot hold: no list for the column
  bool failed = false;          // the list's private file could not be written
};

inline constexpr char kCollectFunction[] = "kav_collect";

// kCollectFunction(value, rowid): adds the pair to the list being made, when the value is an
// integer (Null, text and fractions never equal a whole number). The function's user data is
// the Connection.
void CollectStep(sqlite3_context* ctx, int, sqlite3_value** argv);
// The key of the pair that kCollectFunction is given; nullopt for a value that is no integer,
// and for a pair beyond 32 bits, which also sets `beyond_32_bits`.
std::optional<uint64_t> CollectedKey(sqlite3_value** argv, bool& beyond_32_bits);
void CollectFinal(sqlite3_context* ctx);
// kDeletedFunction(rowid): whether the rowid is in the set being applied (user data as above).
void DeletedFunction(sqlite3_context* ctx, int, sqlite3_value** argv);

}  // namespace kav::sqlite
