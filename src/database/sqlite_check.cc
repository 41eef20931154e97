// SqliteEngine::CheckDatabase: SQLite's own quick check of a project file, on a read-only
// connection, before a conversion writes anything.
#include <sqlite3.h>

#include <string>

#include "database/sqlite_engine.h"
#include "database/sqlite_errors.h"
#include "jet/jet_import.h"
#include "runtime/error.h"

namespace kav {
namespace {

constexpr int kCheckBusyTimeoutMs = 10000;

struct ReadOnly {
  sqlite3* db = nullptr;
  ~ReadOnly() { sqlite3_close_v2(db); }
};

[[noreturn]] void RaiseCheck(sqlite3* db, int rc, const std::string& shown) {
  RaiseSqliteFileError(db, rc, shown, "checked");
}

}  // namespace

void SqliteEngine::CheckDatabase(std::string_view path) {
  const std::string shown(path);
  const std::string host = ProjectFileHost(path);
  // A legacy Jet project is checked by its bounded reader when the copy imports it.
  if (jet::IsJetFile(host)) return;
  ReadOnly ro;
  int rc =
      sqlite3_open_v2(host.c_str(), &ro.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) RaiseCheck(ro.db, rc, shown);
  sqlite3_extended_result_codes(ro.db, 1);
  sqlite3_busy_timeout(ro.db, kCheckBusyTimeoutMs);
  sqlite3_db_config(ro.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(ro.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The first problem SQLite finds, or "ok"; a reader sees the committed state, its log
  // included.
  std::string verdict;
  const auto check = [&] {
    sqlite3_stmt* stmt = nullptr;
    int step = sqlite3_prepare_v2(ro.db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (step == SQLITE_OK) step = sqlite3_step(stmt);
    if (step == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      verdict = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      step = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return step;
  };
  rc = pump_ != nullptr ? pump_->Wait(check) : check();
  const int primary = rc & 0xff;
  // A hot journal (a writer died in its transaction) or a log that needs recovering cannot be
  // read by a reader: the file's committed state is known only once the copy has rolled it back,
  // so there is no verdict here.
  if (rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY ||
      rc == SQLITE_READONLY_CANTINIT || primary == SQLITE_CANTOPEN) {
    return;
  }
  if (rc != SQLITE_OK) RaiseCheck(ro.db, rc, shown);
  if (verdict != "ok") {
    Raise(err::kUnrecognisedFormat,
          "Unrecognised database format: " + shown + " is damaged (" + verdict + ")");
  }
}

}  // namespace kav
