#include "database/sqlite_engine.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/jet_criteria.h"
#include "database/overlay_vfs.h"
#include "database/sqlite_connection.h"
#include "database/sqlite_recordset.h"
#include "database/ticking_vfs.h"
#include "locale/code_page.h"
#include "runtime/error.h"

// The transaction is one BEGIN IMMEDIATE at open. The engine's parts: the connection and its
// deletes (sqlite_connection.cc), the recordset and its searches (sqlite_recordset.cc), and here
// the database and the opening.

namespace kav {
namespace {

using sqlite::BindValue;
using sqlite::CollectFinal;
using sqlite::CollectStep;
using sqlite::ColumnText;
using sqlite::Connection;
using sqlite::DeletedFunction;
using sqlite::FindTable;
using sqlite::kCollectFunction;
using sqlite::kDeletedFunction;
using sqlite::SameName;
using sqlite::SqliteRecordset;
using sqlite::Stmt;
using sqlite::TableNames;

// How long a lock held by another process is waited for at open: briefly, a locked file is
// refused.
constexpr int kOpenBusyTimeoutMs = 250;

bool IsSystemName(std::string_view name) {
  return StartsWithAsciiNoCase(name, "msys") || StartsWithAsciiNoCase(name, "sqlite_");
}

int CollateNoCase(void*, int na, const void* a, int nb, const void* b) {
  return CompareNoCase(std::string_view(static_cast<const char*>(a), static_cast<size_t>(na)),
                       std::string_view(static_cast<const char*>(b), static_cast<size_t>(nb)));
}

void LikeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto text = [](sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
  };
  sqlite3_result_int(ctx, LikeMatch(text(argv[0]), text(argv[1])) ? 1 : 0);
}

class SqliteDatabase : public Database {
 public:
  explicit SqliteDatabase(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  ~SqliteDatabase() override { conn_->Shutdown(false); }

  std::unique_ptr<Recordset> OpenRecordset(std::string_view table) override {
    CheckOpen();
    std::optional<std::string> actual = FindTable(*conn_, table);
    if (!actual) Raise(err::kTableNotFound, "Table not found: " + std::string(table));
    return std::make_unique<SqliteRecordset>(conn_, std::move(*actual));
  }

  std::vector<TableDef> TableDefs() override {
    CheckOpen();
    std::vector<TableDef> defs;
    for (const std::string& name : TableNames(*conn_)) {
      const int32_t attributes = IsSystemName(name) ? table_attr::kSystemObject : 0;
      defs.push_back({name, attributes});
    }
    if (std::optional<std::string> registry = FindTable(*conn_, "MSysTableDefs")) {
      conn_->ApplyDeletes(*registry, *registry);
      Stmt s;
      conn_->Prepare(s, "SELECT Name, Attributes FROM " + QuoteIdentifier(*registry), *registry);
      while (conn_->Step(s.get(), *registry)) {
        if (sqlite3_column_type(s.get(), 0) == SQLITE_NULL) continue;
        const std::string name = ColumnText(s.get(), 0);
        const auto recorded = static_cast<int32_t>(sqlite3_column_int64(s.get(), 1));
        auto it = std::find_if(defs.begin(), defs.end(),
                               [&](const TableDef& d) { return SameName(d.name, name); });
        if (it != defs.end()) {
          it->attributes |= recorded;
        } else if (recorded & table_attr::kAttachedTable) {
          defs.push_back({name, recorded | (IsSystemName(name) ? table_attr::kSystemObject : 0)});
        }
      }
    }
    std::stable_sort(defs.begin(), defs.end(), [](const TableDef& a, const TableDef& b) {
      const int c = CompareNoCase(a.name, b.name);
      return c != 0 ? c < 0 : a.name < b.name;
    });
    return defs;
  }

  void DeleteTableDef(std::string_view name) override {
    CheckOpen();
    std::optional<std::string> actual = FindTable(*conn_, name);
    bool recorded = false;
    std::optional<std::string> registry = FindTable(*conn_, "MSysTableDefs");
    if (registry) {
      conn_->ApplyDeletes(*registry, *registry);
      Stmt s;
      conn_->Prepare(s,
                     "SELECT Name FROM " + QuoteIdentifier(*registry) + " WHERE Name = ? COLLATE " +
                         kCollation,
                     *registry);
      BindValue(*conn_, s.get(), 1, Value::Text(std::string(name)));
      recorded = conn_->Step(s.get(), *registry);
    }
    if (!actual && !recorded) {
      Raise(err::kItemNotFound, "Item not found in this collection: table " + std::string(name));
    }
    if (actual) {
      for (SqliteRecordset* rs : conn_->recordsets) {
        if (rs->table() == *actual) Raise(err::kTableInUse, "Table is in use: " + *actual);
      }
      conn_->table_names.reset();
      conn_->Exec("DROP TABLE " + QuoteIdentifier(*actual), "table " + *actual);
      conn_->tables.erase(*actual);  // its deleted records went with it
    }
    if (recorded) {
      Stmt s;
      conn_->Prepare(
          s, "DELETE FROM " + QuoteIdentifier(*registry) + " WHERE Name = ? COLLATE " + kCollation,
          *registry);
      BindValue(*conn_, s.get(), 1, Value::Text(std::string(name)));
      conn_->Step(s.get(), *registry);
      conn_->Wrote(*registry);
    }
    if (actual) conn_->Wrote(*actual);
  }

  void Close() override { conn_->Shutdown(true); }

  const std::vector<std::string>& search_indexes() const { return conn_->temp_indexes; }
  int lists_made_beside() const { return conn_->lists_made_beside; }

 private:
  void CheckOpen() {
    if (!conn_->db) Raise(err::kObjectInvalid, "Database is closed: " + conn_->path);
  }

  std::shared_ptr<Connection> conn_;
};

}  // namespace

std::vector<std::string> SearchIndexesOf(Database& db) {
  auto* sqlite = dynamic_cast<SqliteDatabase*>(&db);
  return sqlite ? sqlite->search_indexes() : std::vector<std::string>{};
}

int ListsMadeBesideOf(Database& db) {
  auto* sqlite = dynamic_cast<SqliteDatabase*>(&db);
  return sqlite ? sqlite->lists_made_beside() : 0;
}

std::unique_ptr<Database> SqliteEngine::OpenDatabase(std::string_view path) {
  const std::string windows(path);
  // A file that a dry run's port holds as the unchanged bytes of another: read from there,
  // with every change kept in memory (see overlay_vfs.h), instead of a copy of the whole.
  const std::string origin = fs_.ReadOnlyOrigin(path);
  if (!origin.empty() && (fs_.GetAttributes(path) & attr::kReadOnly) != 0) {
    Raise(err::kCannotOpenDatabase, "Database cannot be opened for writing: " + windows);
  }
  std::string host = origin;
  try {
    if (origin.empty()) host = fs_.ToHostPath(path);
  } catch (const RuntimeError&) {
    Raise(err::kDatabaseNotFound, "Database file not found: " + windows);
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      Raise(err::kDatabaseNotFound, "Database file not found: " + windows);
    }
    Raise(err::kCannotOpenDatabase, "Database cannot be opened: " + windows);
  }
  if (!S_ISREG(st.st_mode)) {
    Raise(err::kCannotOpenDatabase, "Database cannot be opened (not a file): " + windows);
  }
  const size_t slash = host.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
  // No write permission bit is the read-only attribute, which binds even a process that
  // permissions do not (root).
  if (origin.empty() && ((st.st_mode & 0222) == 0 || ::access(host.c_str(), R_OK | W_OK) != 0 ||
                         ::access(folder.c_str(), W_OK | X_OK) != 0)) {
    Raise(err::kCannotOpenDatabase, "Database cannot be opened for writing: " + windows);
  }

  auto conn = std::make_shared<Connection>();
  conn->path = windows;
  conn->pump = pump_;
  // With a pump, the file's I/O ticks it too (a cache spill or a commit inside one step).
  const char* vfs = !origin.empty()    ? OverlayVfsName()
                    : pump_ != nullptr ? TickingVfsName()
                                       : nullptr;
  int rc =
      sqlite3_open_v2(host.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(conn->db);
    conn->db = nullptr;
    Raise(err::kCannotOpenDatabase, "Database cannot be opened: " + windows);
  }
  sqlite3_extended_result_codes(conn->db, 1);
  sqlite3_busy_timeout(conn->db, kOpenBusyTimeoutMs);
  // The file comes from outside: its schema may not call application functions, nor may SQL
  // through this connection write the schema behind SQLite's back.
  sqlite3_db_config(conn->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(conn->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  auto fail = [&](int number, const std::string& meaning) {
    sqlite3_close_v2(conn->db);
    conn->db = nullptr;
    Raise(number, meaning + ": " + windows);
  };
  if (sqlite3_db_readonly(conn->db, "main") == 1) {
    fail(err::kCannotOpenDatabase, "Database cannot be opened for writing");
  }
  // Reading the header and the schema tells a database from any other file, without writing.
  int64_t pages = 0;
  {
    sqlite3_stmt* s = nullptr;
    int step = sqlite3_prepare_v2(conn->db, "PRAGMA page_count", -1, &s, nullptr);
    if (step == SQLITE_OK) step = sqlite3_step(s);
    if (step == SQLITE_ROW) pages = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    if (step == SQLITE_ROW) {
      s = nullptr;
      step = sqlite3_prepare_v2(conn->db, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr);
      if (step == SQLITE_OK) step = sqlite3_step(s);
      sqlite3_finalize(s);
    }
    if (step != SQLITE_ROW) {
      const int code = step & 0xff;
      if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        fail(err::kCannotOpenDatabase, "Database is locked");
      }
      if (code == SQLITE_CANTOPEN || code == SQLITE_PERM || code == SQLITE_READONLY) {
        fail(err::kCannotOpenDatabase, "Database cannot be opened");
      }
      fail(err::kUnrecognisedFormat, "Unrecognised database format");
    }
  }
  if (pages == 0) fail(err::kUnrecognisedFormat, "Unrecognised database format");
  if (sqlite3_create_collation_v2(conn->db, kCollation, SQLITE_UTF8, nullptr, CollateNoCase,
                                  nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(conn->db, kLikeFunction, 2,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 LikeFunction, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(conn->db, kDeletedFunction, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                 conn.get(), DeletedFunction, nullptr, nullptr,
                                 nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(conn->db, kCollectFunction, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                 conn.get(), nullptr, CollectStep, CollectFinal,
                                 nullptr) != SQLITE_OK) {
    fail(err::kInternal, "Database cannot be prepared");
  }
  // A transaction that changes more pages than the cache holds spills them into the file, and
  // each spill of pages journaled since the last one syncs the journal first: the cache's size
  // halves the syncs of a large delete each time it doubles. A dry run's overlay has no syncs to
  // save.
  if (origin.empty()) {
    sqlite3_exec(conn->db, ("PRAGMA cache_size = -" + std::to_string(kCacheKiB)).c_str(), nullptr,
                 nullptr, nullptr);
  }
  if (pump_ != nullptr) {
    // Long statements (the deletes at Close, a table's pruning) tick from inside SQLite.
    sqlite3_progress_handler(
        conn->db, kProgressSteps,
        [](void* pump) {
          static_cast<BusyPump*>(pump)->Tick();
          return 0;
        },
        pump_);
  }
  const int begin = sqlite3_exec(conn->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (begin != SQLITE_OK) {
    const int code = begin & 0xff;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
      fail(err::kUnrecognisedFormat, "Unrecognised database format");
    }
    fail(err::kCannotOpenDatabase, code == SQLITE_BUSY || code == SQLITE_LOCKED
                                       ? "Database is locked"
                                       : "Database cannot be opened for writing");
  }
  // Connections beside this one open the file by its path: only while the path names the file
  // this one has open (see ListBeside).
  struct stat opened {};
  if (origin.empty() && ::stat(host.c_str(), &opened) == 0) {
    conn->host_beside = host;
    conn->beside_file = {opened.st_dev, opened.st_ino};
  }
  // Read inside the transaction, which keeps the schema as it is until Close; when the answer
  // cannot be had, hidden writes are assumed.
  {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(conn->db,
                           "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger') OR "
                           "(SELECT foreign_keys FROM pragma_foreign_keys)",
                           -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      conn->hidden_writes = sqlite3_column_int(s, 0) != 0;
    }
    sqlite3_finalize(s);
  }
  return std::make_unique<SqliteDatabase>(std::move(conn));
}

}  // namespace kav
