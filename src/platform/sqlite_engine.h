// The project-database engine over SQLite 3: a project file is any SQLite 3 database file.
//
// Opening. The Windows path goes through FileSystem::ToHostPath; the file is opened read-write
// and never created: a missing file raises 3024, a file SQLite cannot read as a database (a text
// file, an empty file) 3343 and is left byte for byte as it was, a file that is locked, read-only
// or not accessible (or whose folder cannot take the rollback journal) 3051.
//
// Transaction. An open database holds one write transaction (BEGIN IMMEDIATE at open) that
// Database::Close commits; a Database destroyed without Close rolls everything back. Close also
// closes the recordsets still open on it.
//
// Recordsets. A dynaset is ordered by rowid and holds no keyset: it keeps the current rowid and
// reads the current row on demand (the value lists below are the one compact exception). AddNew
// appends; the record current before it stays current. After Delete the position stays on the
// deleted record (its fields raise 3167) and MoveNext/FindNext go on after it. Reading with no
// current record is 3021, an unknown field 3265, a record changed outside Edit/AddNew 3020.
//
// Deletes. Delete marks the record deleted for the whole database at once: every recordset,
// search, move and TableDefs treats it as gone (its fields, Edit and Delete raise 3167). The
// marked records leave the file together, in rowid order, when other SQL is about to read or
// write their table (a search in SQL, a move onto a marked record, Edit/AddNew's Update, the
// building of a value list) and at Close, so that a loop deleting records scattered over a large
// table touches each page once; an error of that DELETE is raised by the call that caused it.
// A schema with triggers, or a connection that enforces foreign keys, gets no such help: deletes
// are then done at once, for the triggers and foreign-key actions to act on them at once.
// Fields read by declared type: INTEGER/LONG -> Integer, REAL/DOUBLE -> Double, TEXT/VARCHAR ->
// Text, BOOLEAN/BIT/YESNO -> Boolean (stored 0/-1), DATETIME/DATE -> Date (text "YYYY-MM-DD
// HH:MM:SS"); columns of other types read as SQLite stores the value. A column declared COUNTER
// or AUTOINCREMENT that AddNew leaves unset receives the table's largest value plus one (an
// INTEGER PRIMARY KEY gets its value from SQLite), so new records always have an ID.
//
// Searches. Criteria (see jet_criteria.h) become SQL with bound parameters. Each recordset keeps
// its prepared statements per criterion shape (the literals are parameters, so "ParentID = 1" and
// "ParentID = 2" share one), and FindNext resumes from the current rowid ("rowid > ? ... ORDER
// BY rowid LIMIT 1"), so a FindFirst/FindNext loop reads the table once rather than once per call.
// Larger tables get more help, for the loops that visit one group after another
// ("ParentID = 17", then "ParentID = 18", ...):
// - In a table of at least kListThreshold rows (by rowid span), a criterion that is exactly
//   "integer column = whole number" is answered from the recordset's value list: the column's
//   (value, rowid) pairs, sorted, 8 bytes a row, made by one scan on first use. Deletes (by any
//   recordset) keep the list true; any other change to the table (by this or another recordset)
//   makes the next search remake it, and a column that keeps changing, or holds values or rowids
//   beyond 32 bits, is left to SQL and the index below. A schema with triggers (or enforced foreign
//   keys) gets no lists, since their writes would go unseen.
// - In a table of at least kIndexThreshold rows, other criteria that compare an integer column
//   with a number make the engine create an index on that column (named kav_find_<table>_<column>)
//   on first use, unless the column is the rowid or already leads an index of the file. These
//   indexes live only inside the open transaction: Close drops them before it commits, so the
//   file's schema ends as it began, and a rollback takes them away with everything else.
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

#include "platform/database.h"
#include "platform/file_system.h"

namespace kav {

class SqliteEngine : public DBEngine {
 public:
  // Tables shorter than these (by rowid span) are searched without value lists, or without
  // indexes: a list costs one scan of the table, an index far more.
  static constexpr int64_t kListThreshold = 256;
  static constexpr int64_t kIndexThreshold = 4096;

  explicit SqliteEngine(FileSystem& fs) : fs_(fs) {}
  std::unique_ptr<Database> OpenDatabase(std::string_view path) override;

 private:
  FileSystem& fs_;
};

// The indexes the engine has made for searches in `db` so far (an open database of this engine;
// empty for any other), in the order made. For diagnostics and tests.
std::vector<std::string> SearchIndexesOf(Database& db);

}  // namespace kav
