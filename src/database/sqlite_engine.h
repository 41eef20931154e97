// The project-database engine over SQLite 3: a project file is any SQLite 3 database file.
//
// Opening. The Windows path goes through FileSystem::ToHostPath; the file is opened read-write
// and never created: a missing file raises 3024, a file SQLite cannot read as a database (a text
// file, an empty file) 3343 and is left byte for byte as it was, a file that is locked, read-only
// or not accessible (or whose folder cannot take the rollback journal) 3051.
//
// Transaction. An open database holds one write transaction that Database::Close commits; a
// Database destroyed without Close rolls everything back. Close also closes the recordsets still
// open on it. Once SQLite has rolled the transaction back by itself after an error, every further
// call raises 3034.
//
// Recordsets. A dynaset is ordered by rowid. AddNew appends; the record current before it stays
// current. After Delete the position stays on the deleted record (its fields raise 3167) and
// MoveNext/FindNext go on after it. Reading with no current record is 3021, an unknown field
// 3265, a record changed outside Edit/AddNew 3020. Delete deletes the record for the whole
// database at once: every recordset, search, move and TableDefs treats it as gone (its fields,
// Edit and Delete raise 3167).
//
// Fields read by declared type: INTEGER/LONG -> Integer, REAL/DOUBLE -> Double, TEXT/VARCHAR ->
// Text, BOOLEAN/BIT/YESNO -> Boolean (stored 0/-1), DATETIME/DATE -> Date (text "YYYY-MM-DD
// HH:MM:SS"); columns of other types read as SQLite stores the value. A column declared COUNTER
// or AUTOINCREMENT that AddNew leaves unset receives the table's largest value plus one (an
// INTEGER PRIMARY KEY gets its value from SQLite), so new records always have an ID.
//
// Searches. Criteria (see jet_criteria.h) become SQL with bound parameters, so that no text of a
// criterion ever becomes SQL. A search may create an index on an integer column of a table of at
// least kIndexThreshold rows (named kav_find_<table>_<column>, see SearchIndexesOf); such indexes
// live only inside the open transaction: Close drops them before it commits, so the file's schema
// ends as it began.
//
// TableDefs lists every table of the file, system tables included, ordered by name without
// regard to case: names beginning with "MSys" or "sqlite_" carry dbSystemObject; hidden (1) and
// linked (1073741824) tables are recorded in the table MSysTableDefs (Name, Attributes, Connect,
// SourceTableName), and a linked table is listed even without an SQLite table of that name; every
// other table has Attributes 0. Table and field names are matched without regard to case.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "files/file_system.h"
#include "runtime/busy_pump.h"

namespace kav {

class SqliteEngine : public DBEngine {
 public:
  // Tables shorter than these (by rowid span) are searched without value lists, or without
  // indexes: a list costs one scan of the table, an index far more.
  static constexpr int64_t kListThreshold = 256;
  static constexpr int64_t kIndexThreshold = 4096;
  // A value list of a table at least this long (by rowid span) that the transaction has not
  // changed is made by kListParts connections of their own at once, each reading a part of the
  // rowid range from the file.
  static constexpr int64_t kListBesideThreshold = int64_t{1} << 18;
  static constexpr int kListParts = 4;

  // The page cache of a database opened on its own file, in KiB (SQLite's default is 2000): a
  // constant, so memory stays bounded whatever the file's size.
  static constexpr int kCacheKiB = 8192;

  // The progress handler's period in SQLite's virtual-machine steps (a few microseconds).
  static constexpr int kProgressSteps = 1000;

  explicit SqliteEngine(FileSystem& fs) : fs_(fs) {}
  std::unique_ptr<Database> OpenDatabase(std::string_view path) override;
  // Inside a read transaction of a read-only connection, the file's bytes or SQLite's backup
  // interface, straight into the target's temporary file (see sqlite_copy.cc); the copy keeps a
  // rollback journal even when the source logs ahead.
  std::unique_ptr<FileContent> SnapshotDatabase(std::string_view path) override;
  // PRAGMA quick_check on a read-only connection (see sqlite_check.cc).
  void CheckDatabase(std::string_view path) override;

  // Databases opened from now on tick `pump` (nullptr: none) while they work, so that a window
  // stays responsive through long SQL and record loops: at every call of a recordset, every
  // step of SQL and every kProgressSteps steps inside one, every read and write of the file;
  // syncs and deletions of files wait on a thread of their own (see ticking_vfs.h).
  void SetBusyPump(BusyPump* pump) { pump_ = pump; }

 private:
  // The host file of the project file `path`, read in place where the port allows it (a dry
  // run's port would otherwise make a copy); 3024 when it is missing, 3051 when it is no file.
  std::string ProjectFileHost(std::string_view path);

  FileSystem& fs_;
  BusyPump* pump_ = nullptr;
};

// The indexes the engine has made for searches in `db` so far (an open database of this engine;
// empty for any other), in the order made. For diagnostics and tests.
std::vector<std::string> SearchIndexesOf(Database& db);
// How many value lists of `db` were made beside its connection so far (see kListParts).
int ListsMadeBesideOf(Database& db);

}  // namespace kav
