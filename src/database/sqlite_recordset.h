// The SQLite engine's recordset: a dynaset over one table (see sqlite_engine.h for what it
// promises). Internal to the engine.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/database.h"
#include "database/jet_criteria.h"
#include "database/sqlite_connection.h"
#include "database/value_list.h"

namespace kav::sqlite {

class SqliteRecordset : public Recordset {
 public:
  SqliteRecordset(std::shared_ptr<Connection> conn, std::string table);
  ~SqliteRecordset() override;

  // Releases the statements; the recordset is unusable afterwards.
  void Detach();

  const std::string& table() const { return table_; }
  void MoveFirst() override;
  void MoveNext() override;
  bool Eof() override;

  void FindFirst(std::string_view criteria) override { Find(criteria, false); }
  void FindNext(std::string_view criteria) override { Find(criteria, true); }
  bool NoMatch() override;

  Value GetField(std::string_view name) override;
  void SetField(std::string_view name, const Value& value) override;
  void Edit() override;
  void AddNew() override;
  void Update() override;
  void Delete() override;
  void Close() override;

 private:
  enum class Mode { kNone, kEdit, kAdd };

  // Two statements per criterion shape: from the first record, and after a rowid.
  struct Search {
    Stmt first, next;
  };

  void CheckOpen();
  void CheckCurrent();
  void CancelEdit();

  // Moves to a record just found in the file (or the list), or to the end.
  void SetPosition(std::optional<int64_t> rowid);

  void LoadColumns();
  size_t Column(std::string_view name);
  Value Tagged(Value v, size_t column);

  // The first record, and the first after `rowid`, in rowid order. One marked deleted is passed
  // over by applying the table's deletes and asking again.
  std::optional<int64_t> First();
  std::optional<int64_t> After(int64_t rowid);
  std::optional<int64_t> FirstInFile();
  std::optional<int64_t> AfterInFile(int64_t rowid);
  [[noreturn]] void RaiseOutOfOrder() const;

  Value ReadColumn(sqlite3_stmt* s, int i, ColumnType type);

  // Reads the current record (raising 3167 when it is gone through another recordset).
  void LoadRow();

  // The value stored for a field: Yes/No as -1/0, text fields as Visual Basic's text.
  Value Stored(const Value& v, size_t column);

  void StoreEdit();
  void StoreNew();
  void Find(std::string_view criteria, bool next);

  // Searches the value list for the first entry of `value` not deleted since the list was made
  // (after the current rowid for FindNext).
  void FindInList(ValueList& list, int64_t value, bool next);

  // The value list of `column`, made or remade when needed; nullptr when the column is to be
  // searched through SQL instead: a small table, a schema with hidden writes (that the list
  // could not see), or a table that keeps changing under the list (the second remake).
  ValueList* ListFor(size_t column);
  // The list of `column` made by connections beside this one (see kListParts); nullopt when it
  // cannot be had so, and the list is to be made here.
  std::optional<ValueList> ListBeside(size_t column);

  int64_t RowidSpan() { return conn_->RowidSpan(*state_, what_); }

  // Makes sure a search on `column` can seek. True when the column is served (by the rowid, an
  // index of the file, or a new one); false when this column is no candidate.
  bool EnsureIndex(size_t column);

  bool FindSchemaName(const std::string& name);
  void FinalizeAll();

  std::shared_ptr<Connection> conn_;
  std::string table_;
  std::string quoted_;
  std::string what_;                  // "table <name>", for messages
  std::string rowid_name_ = "rowid";  // how SQL names the rowid here
  std::string select_list_;
  std::vector<ColumnInfo> columns_;
  std::vector<bool> auto_number_;
  std::vector<bool> index_decided_;  // whether a search on the column was seen to (per column)
  std::vector<int> list_builds_;     // value lists made per column
  std::optional<bool> lists_allowed_;
  std::optional<ValueList> list_;
  size_t list_pos_ = SIZE_MAX;   // the current record's entry when the list found it
  TableState* state_ = nullptr;  // the connection's, of this table
  int rowid_alias_ = -1;

  bool closed_ = false;
  bool eof_ = true;
  bool deleted_ = false;
  bool no_match_ = false;
  int64_t rowid_ = 0;
  int64_t verified_writes_ = -1;  // the table's write count when the record was last seen

  bool have_row_ = false;
  int64_t row_version_ = 0;
  std::vector<Value> row_;

  Mode mode_ = Mode::kNone;
  std::vector<std::optional<Value>> buffer_;

  bool have_filter_ = false;
  std::string filter_text_;
  SqlFilter filter_;

  Stmt seek_first_, seek_after_, fetch_, delete_;
  std::unordered_map<std::string, Stmt> writes_;
  std::unordered_map<std::string, Search> searches_;
};

}  // namespace kav::sqlite
