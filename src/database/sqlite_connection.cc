#include "database/sqlite_connection.h"

#include <algorithm>
#include <new>

#include "database/jet_criteria.h"
#include "database/sqlite_recordset.h"
#include "database/value_list.h"
#include "locale/code_page.h"
#include "runtime/error.h"

// Deletes. Delete marks the record deleted (TableState::deleted), and the marked records leave
// the file together, in rowid order, when other SQL is about to read or write their table (a
// search in SQL, a move onto a marked record, Edit/AddNew's Update, the building of a value list)
// and at Close, so that a loop deleting records scattered over a large table touches each page
// once; an error of that DELETE is raised by the call that caused it. A schema with triggers, or
// a connection that enforces foreign keys, gets no such help: deletes are then done at once, for
// the triggers and foreign-key actions to act on them at once.

namespace kav::sqlite {
namespace {

// How long a lock held by another process is waited for at commit, where giving up would lose
// the whole transaction (opening waits briefly: a locked file is refused).
constexpr int kCommitBusyTimeoutMs = 10000;

}  // namespace

[[noreturn]] void RaiseSqlite(sqlite3* db, int rc, const std::string& what) {
  const std::string detail = " (" + std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")";
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      Raise(err::kCouldNotUpdateLocked, "Database is locked: " + what + detail);
    case SQLITE_FULL:
      Raise(err::kDiskFull, "Disk full: " + what + detail);
    case SQLITE_IOERR:
      Raise(err::kDeviceIo, "Device I/O error: " + what + detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      Raise(err::kUnrecognisedFormat, "Unrecognised database format: " + what + detail);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      Raise(err::kCannotOpenDatabase, "Database cannot be written: " + what + detail);
    case SQLITE_NOMEM:
      Raise(err::kOutOfMemory, "Out of memory: " + what + detail);
    case SQLITE_CONSTRAINT:
      if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY ||
          rc == SQLITE_CONSTRAINT_ROWID) {
        Raise(err::kDuplicateValue, "Duplicate value in a unique field: " + what + detail);
      }
      if (rc == SQLITE_CONSTRAINT_NOTNULL) {
        Raise(err::kRequiredField, "A required field is empty: " + what + detail);
      }
      Raise(err::kValidationRule, "Value not allowed by a rule: " + what + detail);
    default:
      Raise(err::kInternal, "Database error: " + what + detail);
  }
}

bool SameName(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

std::string ColumnText(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

// Every table of the file, by its own spelling. Read once: within the transaction only
// DeleteTableDef changes the list, and it forgets it (a transaction that SQLite rolled back
// after an error is read each time).
const std::vector<std::string>& TableNames(Connection& c) {
  if (!c.table_names || sqlite3_get_autocommit(c.db)) {
    Stmt s;
    c.Prepare(s, "SELECT name FROM sqlite_master WHERE type = 'table'", c.path);
    std::vector<std::string> names;
    while (c.Step(s.get(), c.path)) names.push_back(ColumnText(s.get(), 0));
    c.table_names = std::move(names);
  }
  return *c.table_names;
}

std::optional<std::string> FindTable(Connection& c, std::string_view name) {
  std::optional<std::string> folded_match;
  for (const std::string& t : TableNames(c)) {
    if (t == name) return t;
    if (!folded_match && SameName(t, name)) folded_match = t;
  }
  return folded_match;
}

void BindValue(Connection& c, sqlite3_stmt* s, int i, const Value& v) {
  int rc = SQLITE_OK;
  switch (v.kind()) {
    case Value::Kind::kNull:
      rc = sqlite3_bind_null(s, i);
      break;
    case Value::Kind::kInteger:
    case Value::Kind::kBoolean:
      rc = sqlite3_bind_int64(s, i, v.integer());
      break;
    case Value::Kind::kDouble:
      rc = sqlite3_bind_double(s, i, v.real());
      break;
    case Value::Kind::kText:
    case Value::Kind::kDate:
      rc = sqlite3_bind_text(s, i, v.text().data(), static_cast<int>(v.text().size()),
                             SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) RaiseSqlite(c.db, rc, c.path);
}

std::optional<uint64_t> CollectedKey(sqlite3_value** argv, bool& beyond_32_bits) {
  if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) return std::nullopt;
  const std::optional<uint64_t> key =
      ValueList::Key(sqlite3_value_int64(argv[0]), sqlite3_value_int64(argv[1]));
  if (!key) beyond_32_bits = true;
  return key;
}

void CollectStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ListCollector* c = static_cast<Connection*>(sqlite3_user_data(ctx))->collecting;
  if (c == nullptr || c->beyond_32_bits || c->failed) return;
  const std::optional<uint64_t> key = CollectedKey(argv, c->beyond_32_bits);
  if (!key) return;
  try {
    c->failed = !c->list.Add(*key);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

void CollectFinal(sqlite3_context* ctx) { sqlite3_result_null(ctx); }

void Connection::Shutdown(bool commit) {
  if (!db) return;
  std::vector<SqliteRecordset*> open(recordsets.begin(), recordsets.end());
  for (SqliteRecordset* rs : open) rs->Detach();
  std::optional<RuntimeError> failure;
  if (commit) {
    try {
      for (auto& [name, table] : tables) ApplyDeletes(table, "table " + name);
      for (const std::string& index : temp_indexes) {
        Exec("DROP INDEX IF EXISTS " + QuoteIdentifier(index), path);
      }
      sqlite3_busy_timeout(db, kCommitBusyTimeoutMs);
      Exec("COMMIT", path);
    } catch (const RuntimeError& e) {
      failure = e;
    }
  }
  if (!commit || failure) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  tables.clear();  // their statements go before the connection
  sqlite3_close_v2(db);
  db = nullptr;
  if (failure) throw *failure;
}

int64_t Connection::RowidSpan(TableState& t, const std::string& what) {
  // Two subqueries, so that each of min and max is one seek rather than a scan.
  sqlite3_stmt* s = PrepareOnce(
      t.span,
      [&] {
        return "SELECT coalesce((SELECT max(" + t.rowid_name + ") FROM " + t.quoted +
               ") - (SELECT min(" + t.rowid_name + ") FROM " + t.quoted + "), 0)";
      },
      what);
  ResetOnExit reset(s);
  const int64_t span = Step(s, what) ? sqlite3_column_int64(s, 0) : 0;
  // A span beyond 63 bits comes as a real, read as the largest integer; one below it leaves
  // room for the count of rowids (span + 1).
  return std::clamp<int64_t>(span, 0, INT64_MAX - 1);
}

void Connection::ApplyDeletes(TableState& t, const std::string& what) {
  if (t.deleted.empty()) return;
  // Counted before the SQL: a failure half-way has changed the table too.
  ++version;
  ++t.writes;
  // Many rows go faster in one pass over the table than by a search for each.
  constexpr size_t kFewRows = 256;
  if (t.deleted.size() > kFewRows &&
      t.deleted.size() > static_cast<uint64_t>(RowidSpan(t, what) / 8)) {
    sqlite3_stmt* s = PrepareOnce(
        t.delete_marked,
        [&] {
          return "DELETE FROM " + t.quoted + " WHERE " + kDeletedFunction + "(" + t.rowid_name +
                 ")";
        },
        what);
    ResetOnExit reset(s);
    applying = &t.deleted;
    struct Done {
      const RowidSet*& applying;
      ~Done() { applying = nullptr; }
    } done{applying};
    Step(s, what);
  } else {
    sqlite3_stmt* s = PrepareOnce(
        t.delete_one, [&] { return "DELETE FROM " + t.quoted + " WHERE " + t.rowid_name + " = ?"; },
        what);
    t.deleted.ForEachInOrder([&](int64_t rowid) {
      ResetOnExit reset(s);
      BindValue(*this, s, 1, Value::Integer(rowid));
      Step(s, what);
    });
  }
  t.deleted.Clear();
}

void DeletedFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* conn = static_cast<const Connection*>(sqlite3_user_data(ctx));
  sqlite3_result_int(
      ctx, conn->applying != nullptr && conn->applying->Contains(sqlite3_value_int64(argv[0])));
}

}  // namespace kav::sqlite
