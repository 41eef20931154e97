/*
 * Sorts a SQLite result code into one of the program's run-time errors, with SQLite's message
 * appended.
 */
#include "database/sqlite_errors.h"

#include "runtime/error.h"

namespace kav {

void RaiseSqliteFileError(sqlite3* db, int rc, const std::string& shown, std::string_view verb) {
  // sqlite3_errmsg tells of the connection's latest call, so nothing else may run on `db` between
  // the failure and here.
  const std::string detail =
      " (" + std::string(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")";
  const std::string done(verb);
  // The low byte is the primary code: SQLITE_IOERR_READ, 266, gives 10, SQLITE_IOERR.
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      Raise(err::kCannotOpenDatabase,
            "Database is being written by another program and could not be " + done + ": " + shown +
                detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      Raise(err::kUnrecognisedFormat, "Unrecognised database format: " + shown + detail);
    // No case has a break: each relies on Raise not returning.
    case SQLITE_FULL:
      Raise(err::kDiskFull, "Disk full: " + shown + detail);
    case SQLITE_IOERR:
      Raise(err::kDeviceIo, "Device I/O error: " + shown + detail);
    case SQLITE_NOMEM:
      Raise(err::kOutOfMemory, "Out of memory: " + shown + detail);
    // Shares its error number with a busy file; only the text differs.
    default:
      Raise(err::kCannotOpenDatabase, "Database cannot be " + done + ": " + shown + detail);
  }
}

}  // namespace kav
