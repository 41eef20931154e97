#include "database/sqlite_recordset.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "database/sqlite_engine.h"
#include "locale/code_page.h"
#include "runtime/error.h"

// A recordset holds no keyset: it keeps the current rowid and reads the current row on demand
// (the value lists below are the one compact exception).
//
// Searches. Each recordset keeps its prepared statements per criterion shape (the literals are
// parameters, so "ParentID = 1" and "ParentID = 2" share one), and FindNext resumes from the
// current rowid ("rowid > ? ... ORDER BY rowid LIMIT 1"), so a FindFirst/FindNext loop reads the
// table once rather than once per call. Larger tables get more help, for the loops that visit
// one group after another ("ParentID = 17", then "ParentID = 18", ...):
// - In a table of at least kListThreshold rows (by rowid span), a criterion that is exactly
//   "integer column = whole number" is answered from the recordset's value list: the column's
//   (value, rowid) pairs, sorted, made by one scan on first use; a long list lies in a private
//   file, so that its memory is bounded (see value_list.h). Deletes (by any recordset) keep the
//   list true; any other change to the table (by this or another recordset) makes the next
//   search remake it, and a column that keeps changing, or holds values or rowids
//   beyond 32 bits, is left to SQL and the index below. A schema with triggers (or enforced
//   foreign keys) gets no lists, since their writes would go unseen.
// - In a table of at least kIndexThreshold rows, other criteria that compare an integer column
//   with a number make the engine create an index on that column on first use, unless the column
//   is the rowid or already leads an index of the file; a rollback takes these indexes away with
//   everything else.

namespace kav::sqlite {
namespace {

// What one part's connection gathers for a list made beside the database's own: its pairs,
// handed to the list a sorted run at a time. Each part's thread writes its own all the time:
// a cache line of its own.
struct alignas(64) PartCollector {
  ValueList& list;
  std::mutex& handing;
  size_t run_keys;
  std::vector<uint64_t> keys = {};
  bool unusable = false;  // a pair beyond 32 bits, or a run the list could not take

  bool Hand() {
    try {
      ValueList::Sort(keys, true);  // a part is read in rowid order
      std::lock_guard<std::mutex> lock(handing);
      const bool taken = list.AddSortedRun(keys);
      keys.clear();
      return taken;
    } catch (const std::exception&) {  // no memory to sort in: nothing may unwind into SQLite
      return false;
    }
  }
};

void PartStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* c = static_cast<PartCollector*>(sqlite3_user_data(ctx));
  if (c->unusable) return;
  bool beyond_32_bits = false;
  const std::optional<uint64_t> key = CollectedKey(argv, beyond_32_bits);
  if (beyond_32_bits) c->unusable = true;
  if (!key) return;
  try {
    c->keys.push_back(*key);
  } catch (const std::bad_alloc&) {
    c->unusable = true;
    return;
  }
  if (c->keys.size() >= c->run_keys && !c->Hand()) c->unusable = true;
}

// Whether the database's path still names the file its connection has open.
bool PathNamesOpenFile(const Connection& c) {
  struct stat st {};
  return ::stat(c.host_beside.c_str(), &st) == 0 &&
         std::pair<dev_t, ino_t>{st.st_dev, st.st_ino} == c.beside_file;
}

// Reads the pairs of the rowids from..to through a read-only connection of its own, which sees
// the file as it was before the transaction of the database's connection. False when it cannot
// (a writer's lock, an error): the list is then made by the database's connection.
bool CollectPart(const std::string& host, const std::string& sql, int64_t from, int64_t to,
                 PartCollector& c) {
  sqlite3* db = nullptr;
  struct Closing {
    sqlite3*& db;
    ~Closing() { sqlite3_close_v2(db); }
  } closing{db};
  if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);  // one pass
  if (sqlite3_create_function_v2(db, kCollectFunction, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, &c,
                                 nullptr, PartStep, CollectFinal, nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  sqlite3_bind_int64(s, 1, from);
  sqlite3_bind_int64(s, 2, to);
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW || c.unusable) return false;
  return c.keys.empty() || c.Hand();
}

}  // namespace

SqliteRecordset::SqliteRecordset(std::shared_ptr<Connection> conn, std::string table)
    : conn_(std::move(conn)), table_(std::move(table)), quoted_(QuoteIdentifier(table_)) {
  what_ = "table " + table_;
  LoadColumns();
  state_ = &conn_->State(table_);
  if (state_->quoted.empty()) {
    state_->quoted = quoted_;
    state_->rowid_name = rowid_name_;
  }
  SetPosition(First());
  conn_->recordsets.insert(this);  // last: a constructor that throws leaves nothing behind
}

SqliteRecordset::~SqliteRecordset() {
  if (conn_) conn_->recordsets.erase(this);
}

void SqliteRecordset::Detach() {
  FinalizeAll();
  conn_->recordsets.erase(this);
  closed_ = true;
}

void SqliteRecordset::MoveFirst() {
  CheckOpen();
  CancelEdit();
  const std::optional<int64_t> first = First();
  if (!first) {
    eof_ = true;
    Raise(err::kNoCurrentRecord, "No current record: " + what_);
  }
  SetPosition(first);
}

void SqliteRecordset::MoveNext() {
  CheckOpen();
  CancelEdit();
  if (eof_) Raise(err::kNoCurrentRecord, "No current record: " + what_);
  SetPosition(After(rowid_));
}

bool SqliteRecordset::Eof() {
  CheckOpen();
  return eof_;
}

bool SqliteRecordset::NoMatch() {
  CheckOpen();
  return no_match_;
}

Value SqliteRecordset::GetField(std::string_view name) {
  CheckOpen();
  const size_t i = Column(name);
  if (mode_ != Mode::kNone && buffer_[i]) return Tagged(*buffer_[i], i);
  if (mode_ == Mode::kAdd) return Tagged(Value::Null(), i);
  CheckCurrent();
  // An INTEGER PRIMARY KEY is the rowid: known without reading the record while nothing can
  // have removed it (hidden writes could, unseen).
  if (static_cast<int>(i) == rowid_alias_ && !conn_->hidden_writes &&
      verified_writes_ == state_->writes && !state_->deleted.Contains(rowid_)) {
    return Value::Integer(rowid_);
  }
  LoadRow();
  return Tagged(row_[i], i);
}

void SqliteRecordset::SetField(std::string_view name, const Value& value) {
  CheckOpen();
  const size_t i = Column(name);
  if (mode_ == Mode::kNone) {
    Raise(err::kUpdateWithoutEdit,
          "Field set without Edit or AddNew: field " + columns_[i].name + " of " + what_);
  }
  buffer_[i] = value;
}

void SqliteRecordset::Edit() {
  CheckOpen();
  CancelEdit();
  CheckCurrent();
  LoadRow();
  mode_ = Mode::kEdit;
}

void SqliteRecordset::AddNew() {
  CheckOpen();
  CancelEdit();
  mode_ = Mode::kAdd;
}

void SqliteRecordset::Update() {
  CheckOpen();
  if (mode_ == Mode::kNone) {
    Raise(err::kUpdateWithoutEdit, "Update without Edit or AddNew: " + what_);
  }
  if (mode_ == Mode::kEdit) {
    if (deleted_) Raise(err::kRecordDeleted, "Record is deleted: " + what_);
    StoreEdit();
  } else {
    StoreNew();
  }
  CancelEdit();
}

void SqliteRecordset::Delete() {
  CheckOpen();
  CancelEdit();
  CheckCurrent();
  if (conn_->hidden_writes) {
    // Triggers and foreign keys act on the DELETE itself, so it is done at once.
    sqlite3_stmt* s = conn_->PrepareOnce(
        delete_, [&] { return "DELETE FROM " + quoted_ + " WHERE " + rowid_name_ + " = ?"; },
        what_);
    ResetOnExit reset(s);
    BindValue(*conn_, s, 1, Value::Integer(rowid_));
    conn_->Step(s, what_);
    if (sqlite3_changes(conn_->db) == 0) {  // gone already, through another recordset
      deleted_ = true;
      Raise(err::kRecordDeleted, "Record is deleted: " + what_);
    }
    conn_->Wrote(table_);
    deleted_ = true;
    return;
  }
  // The record is marked deleted (every recordset and search then treats it as gone) and
  // leaves the file with the others later, see Connection::ApplyDeletes.
  if (state_->deleted.blocks() >= kMaxDeletedBlocks) conn_->ApplyDeletes(*state_, what_);
  // A record gone through another recordset is 3167: marked, or no longer in the file, which
  // only a write to the table since the record was last seen can have brought about.
  if (verified_writes_ != state_->writes) LoadRow();
  if (state_->deleted.Contains(rowid_)) {
    deleted_ = true;
    Raise(err::kRecordDeleted, "Record is deleted: " + what_);
  }
  state_->deleted.Insert(rowid_);
  deleted_ = true;
}

void SqliteRecordset::Close() {
  if (!closed_) Detach();
}

void SqliteRecordset::CheckOpen() {
  if (closed_ || !conn_->db) {
    Raise(err::kObjectInvalid, "Recordset is closed: " + what_);
  }
  // Record loops answered from memory (value lists, marked deletes) run no SQL to tick.
  conn_->Tick();
}

void SqliteRecordset::CheckCurrent() {
  if (eof_) Raise(err::kNoCurrentRecord, "No current record: " + what_);
  if (deleted_) Raise(err::kRecordDeleted, "Record is deleted: " + what_);
}

void SqliteRecordset::CancelEdit() {
  if (mode_ == Mode::kNone) return;
  mode_ = Mode::kNone;
  for (auto& b : buffer_) b.reset();
}

void SqliteRecordset::SetPosition(std::optional<int64_t> rowid) {
  deleted_ = false;
  list_pos_ = SIZE_MAX;
  have_row_ = false;
  if (rowid) {
    eof_ = false;
    rowid_ = *rowid;
    verified_writes_ = state_->writes;
  } else {
    eof_ = true;
  }
}

void SqliteRecordset::LoadColumns() {
  Stmt s;
  conn_->Prepare(s, "SELECT name, type, pk FROM pragma_table_info(?)", what_);
  BindValue(*conn_, s.get(), 1, Value::Text(table_));
  int pk_count = 0;
  int pk_column = -1;
  bool pk_integer = false;
  while (conn_->Step(s.get(), what_)) {
    const std::string declared = ColumnText(s.get(), 1);
    ColumnInfo col{ColumnText(s.get(), 0), ColumnTypeFromDeclared(declared)};
    if (sqlite3_column_int(s.get(), 2) > 0) {
      ++pk_count;
      pk_column = static_cast<int>(columns_.size());
      pk_integer = SameName(declared, "INTEGER");
    }
    auto_number_.push_back(ContainsAsciiNoCase(declared, "COUNTER") ||
                           ContainsAsciiNoCase(declared, "AUTOINCREMENT"));
    columns_.push_back(std::move(col));
  }
  if (pk_count == 1 && pk_integer) {
    rowid_alias_ = pk_column;
    auto_number_[static_cast<size_t>(pk_column)] = false;
  }
  // The name SQLite gives the rowid, unless the table has a column that hides it.
  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    bool taken = false;
    for (const auto& c : columns_) taken = taken || SameName(c.name, candidate);
    if (!taken) {
      rowid_name_ = candidate;
      break;
    }
  }
  buffer_.resize(columns_.size());
  index_decided_.assign(columns_.size(), false);
  list_builds_.assign(columns_.size(), 0);
  select_list_.clear();
  for (const auto& c : columns_) {
    if (!select_list_.empty()) select_list_ += ", ";
    select_list_ += QuoteIdentifier(c.name);
  }
}

size_t SqliteRecordset::Column(std::string_view name) {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name == name) return i;
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (SameName(columns_[i].name, name)) return i;
  }
  Raise(err::kItemNotFound,
        "Item not found in this collection: field " + std::string(name) + " of " + what_);
}

Value SqliteRecordset::Tagged(Value v, size_t column) {
  if (v.kind() == Value::Kind::kNull || v.kind() == Value::Kind::kText ||
      v.kind() == Value::Kind::kDate) {
    v.set_origin("field " + columns_[column].name + " of " + what_);
  }
  return v;
}

std::optional<int64_t> SqliteRecordset::First() {
  std::optional<int64_t> found = FirstInFile();
  if (found && state_->deleted.Contains(*found)) {
    conn_->ApplyDeletes(*state_, what_);
    found = FirstInFile();
  }
  return found;
}

std::optional<int64_t> SqliteRecordset::After(int64_t rowid) {
  std::optional<int64_t> found = AfterInFile(rowid);
  if (found && state_->deleted.Contains(*found)) {
    conn_->ApplyDeletes(*state_, what_);
    found = AfterInFile(rowid);
  }
  return found;
}

std::optional<int64_t> SqliteRecordset::FirstInFile() {
  sqlite3_stmt* s = conn_->PrepareOnce(
      seek_first_,
      [&] {
        return "SELECT " + rowid_name_ + " FROM " + quoted_ + " ORDER BY " + rowid_name_ +
               " LIMIT 1";
      },
      what_);
  ResetOnExit reset(s);
  if (!conn_->Step(s, what_)) return std::nullopt;
  return sqlite3_column_int64(s, 0);
}

std::optional<int64_t> SqliteRecordset::AfterInFile(int64_t rowid) {
  sqlite3_stmt* s = conn_->PrepareOnce(
      seek_after_,
      [&] {
        return "SELECT " + rowid_name_ + " FROM " + quoted_ + " WHERE " + rowid_name_ +
               " > ? ORDER BY " + rowid_name_ + " LIMIT 1";
      },
      what_);
  ResetOnExit reset(s);
  BindValue(*conn_, s, 1, Value::Integer(rowid));
  if (!conn_->Step(s, what_)) return std::nullopt;
  const int64_t found = sqlite3_column_int64(s, 0);
  if (found <= rowid) RaiseOutOfOrder();
  return found;
}

void SqliteRecordset::RaiseOutOfOrder() const {
  // Only a damaged file answers "the next record" with one at or before the current one; a loop
  // going on from there would never end.
  Raise(err::kUnrecognisedFormat, "Unrecognised database format: " + what_ +
                                      " (its records are out of order; the file is damaged)");
}

Value SqliteRecordset::ReadColumn(sqlite3_stmt* s, int i, ColumnType type) {
  const int storage = sqlite3_column_type(s, i);
  switch (storage) {
    case SQLITE_NULL:
      return Value::Null();
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_column_int64(s, i);
      if (type == ColumnType::kBoolean) return Value::Boolean(v != 0);
      if (type == ColumnType::kDouble) return Value::Double(static_cast<double>(v));
      return Value::Integer(v);
    }
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(s, i);
      if (type == ColumnType::kBoolean) return Value::Boolean(v != 0);
      return Value::Double(v);
    }
    default: {
      std::string text = ColumnText(s, i);
      if (type == ColumnType::kDate) return Value::Date(std::move(text));
      return Value::Text(std::move(text));
    }
  }
}

void SqliteRecordset::LoadRow() {
  if (state_->deleted.Contains(rowid_)) {
    deleted_ = true;
    Raise(err::kRecordDeleted, "Record is deleted: " + what_);
  }
  if (have_row_ && row_version_ == conn_->version) return;
  sqlite3_stmt* s = conn_->PrepareOnce(
      fetch_,
      [&] {
        return "SELECT " + select_list_ + " FROM " + quoted_ + " WHERE " + rowid_name_ + " = ?";
      },
      what_);
  ResetOnExit reset(s);
  BindValue(*conn_, s, 1, Value::Integer(rowid_));
  if (!conn_->Step(s, what_)) {
    deleted_ = true;  // deleted through another recordset
    Raise(err::kRecordDeleted, "Record is deleted: " + what_);
  }
  row_.resize(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    row_[i] = ReadColumn(s, static_cast<int>(i), columns_[i].type);
  }
  have_row_ = true;
  row_version_ = conn_->version;
  verified_writes_ = state_->writes;
}

Value SqliteRecordset::Stored(const Value& v, size_t column) {
  if (v.IsNull()) return v;
  switch (columns_[column].type) {
    case ColumnType::kBoolean:
      if (v.kind() == Value::Kind::kInteger || v.kind() == Value::Kind::kBoolean) {
        return Value::Boolean(v.integer() != 0);
      }
      if (v.kind() == Value::Kind::kDouble) return Value::Boolean(v.real() != 0);
      return v;
    case ColumnType::kText:
      return Value::Text(v.AsText());
    default:
      return v;
  }
}

void SqliteRecordset::StoreEdit() {
  std::string sql = "UPDATE " + quoted_ + " SET ";
  std::vector<size_t> set;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!buffer_[i]) continue;
    if (!set.empty()) sql += ", ";
    sql += QuoteIdentifier(columns_[i].name) + " = ?";
    set.push_back(i);
  }
  if (set.empty()) return;
  conn_->ApplyDeletes(*state_, what_);
  sql += " WHERE " + rowid_name_ + " = ?";
  sqlite3_stmt* s = conn_->Prepare(writes_[sql], sql, what_);
  ResetOnExit reset(s);
  int p = 1;
  for (size_t i : set) BindValue(*conn_, s, p++, Stored(*buffer_[i], i));
  BindValue(*conn_, s, p, Value::Integer(rowid_));
  conn_->Step(s, what_);
  conn_->Wrote(table_);
  // A new value of an INTEGER PRIMARY KEY moves the record; the position follows it.
  if (rowid_alias_ >= 0) {
    const std::optional<Value>& key = buffer_[static_cast<size_t>(rowid_alias_)];
    if (key && key->kind() == Value::Kind::kInteger) rowid_ = key->integer();
  }
}

void SqliteRecordset::StoreNew() {
  std::string names, values;
  std::vector<size_t> set;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const bool given = buffer_[i].has_value();
    if (!given && !auto_number_[i]) continue;
    if (!names.empty()) {
      names += ", ";
      values += ", ";
    }
    names += QuoteIdentifier(columns_[i].name);
    if (given) {
      values += "?";
      set.push_back(i);
    } else {
      values += "(SELECT coalesce(max(" + QuoteIdentifier(columns_[i].name) + "), 0) + 1 FROM " +
                quoted_ + ")";
    }
  }
  const std::string sql =
      names.empty() ? "INSERT INTO " + quoted_ + " DEFAULT VALUES"
                    : "INSERT INTO " + quoted_ + " (" + names + ") VALUES (" + values + ")";
  // The new record's ID depends on which records are left.
  conn_->ApplyDeletes(*state_, what_);
  sqlite3_stmt* s = conn_->Prepare(writes_[sql], sql, what_);
  ResetOnExit reset(s);
  int p = 1;
  for (size_t i : set) BindValue(*conn_, s, p++, Stored(*buffer_[i], i));
  conn_->Step(s, what_);
  conn_->Wrote(table_);
}

void SqliteRecordset::Find(std::string_view criteria, bool next) {
  CheckOpen();
  CancelEdit();
  if (!have_filter_ || criteria != filter_text_) {
    filter_ = TranslateCriteria(criteria, columns_, table_);
    filter_text_ = std::string(criteria);
    have_filter_ = true;
  }
  if (next && eof_) {
    no_match_ = true;
    return;
  }
  if (filter_.equals) {
    if (ValueList* list = ListFor(filter_.equals->column)) {
      FindInList(*list, filter_.equals->value, next);
      return;
    }
  }
  conn_->ApplyDeletes(*state_, what_);  // the SQL must not find deleted records
  for (size_t c : filter_.indexable_columns) {
    if (EnsureIndex(c)) break;
  }
  if (searches_.size() > 64 && !searches_.count(filter_.where)) searches_.clear();
  Search& search = searches_[filter_.where];
  sqlite3_stmt* s = conn_->PrepareOnce(
      next ? search.next : search.first,
      [&] {
        std::string sql = "SELECT " + rowid_name_ + " FROM " + quoted_ + " WHERE " + filter_.where;
        if (next) sql += " AND " + rowid_name_ + " > ?";
        return sql + " ORDER BY " + rowid_name_ + " LIMIT 1";
      },
      what_);
  ResetOnExit reset(s);
  int p = 1;
  for (const Value& v : filter_.params) BindValue(*conn_, s, p++, v);
  if (next) BindValue(*conn_, s, p, Value::Integer(rowid_));
  if (conn_->Step(s, what_)) {
    const int64_t found = sqlite3_column_int64(s, 0);
    if (next && found <= rowid_) RaiseOutOfOrder();
    no_match_ = false;
    SetPosition(found);
  } else {
    no_match_ = true;  // the position stays where it was
  }
}

void SqliteRecordset::FindInList(ValueList& list, int64_t value, bool next) {
  no_match_ = true;
  const int64_t after = next ? (rowid_ < INT64_MAX ? rowid_ + 1 : -1) : 0;
  const std::optional<uint64_t> from = ValueList::Key(value, after);
  if (!from) return;  // a value or position the list cannot hold: nothing further matches
  auto unreadable = [&] {
    Raise(err::kDeviceIo,
          "Device I/O error: " + what_ + " (the search list's private file cannot be read)");
  };
  auto key_at = [&](size_t i) {
    const std::optional<uint64_t> key = list.At(i);
    if (!key) unreadable();
    return *key;
  };
  // A FindNext after a find in the list goes on from the current entry without a search.
  size_t i = 0;
  if (next && list_pos_ < list.size() && key_at(list_pos_) + 1 == *from) {
    i = list_pos_ + 1;
  } else {
    const std::optional<size_t> found = list.LowerBound(*from);
    if (!found) unreadable();
    i = *found;
  }
  for (; i < list.size(); ++i) {
    const uint64_t key = key_at(i);
    if (ValueList::ValueOf(key) != value) return;
    if (state_->deleted.Contains(ValueList::RowidOf(key))) continue;
    no_match_ = false;
    SetPosition(ValueList::RowidOf(key));
    list_pos_ = i;
    return;
  }
}

ValueList* SqliteRecordset::ListFor(size_t column) {
  if (list_ && list_->column == column && list_->table_writes == state_->writes) {
    return &*list_;
  }
  if (list_builds_[column] >= 2 || conn_->hidden_writes) return nullptr;
  conn_->ApplyDeletes(*state_, what_);  // the list holds the records left
  if (!lists_allowed_) lists_allowed_ = RowidSpan() + 1 >= SqliteEngine::kListThreshold;
  if (!*lists_allowed_) return nullptr;
  ++list_builds_[column];
  list_.reset();
  // A table this transaction has not changed reads the same from the file: long ones are read
  // there in parts at once.
  if (!conn_->host_beside.empty() && state_->writes == 0 &&
      RowidSpan() + 1 >= SqliteEngine::kListBesideThreshold) {
    if (std::optional<ValueList> beside = ListBeside(column)) {
      ++conn_->lists_made_beside;
      list_ = std::move(*beside);
      return &*list_;
    }
  }
  ValueList list;
  list.column = column;
  list.table_writes = state_->writes;
  list.Reserve(static_cast<size_t>(RowidSpan() + 1));
  // A million keys take some 30 ms to sort: with a pump, on its worker thread while the window
  // takes its events (the list is this call's own until it is kept below).
  if (BusyPump* pump = conn_->pump) {
    constexpr size_t kSortAside = size_t{1} << 16;
    list.RunLongWorkWith([pump](const std::function<void()>& work) { pump->Wait(work); },
                         kSortAside);
  }
  // One aggregate over the table hands over the pairs, at a fraction of the cost of a result
  // row each.
  ListCollector collector{list};
  {
    Stmt s;
    conn_->Prepare(s,
                   std::string("SELECT ") + kCollectFunction + "(" +
                       QuoteIdentifier(columns_[column].name) + ", " + rowid_name_ + ") FROM " +
                       quoted_,
                   what_);
    conn_->collecting = &collector;
    struct Done {
      ListCollector*& collecting;
      ~Done() { collecting = nullptr; }
    } done{conn_->collecting};
    conn_->Step(s.get(), what_);
  }
  // A list that cannot be had (no private file for a long one) leaves the column to SQL.
  if (collector.beyond_32_bits || collector.failed || !list.Finish()) {
    list_builds_[column] = 2;  // never a list for this column: SQL serves it
    return nullptr;
  }
  list_ = std::move(list);
  return &*list_;
}

std::optional<ValueList> SqliteRecordset::ListBeside(size_t column) {
  int64_t from = 0;
  int64_t to = 0;
  {
    Stmt s;
    conn_->Prepare(s,
                   "SELECT (SELECT min(" + rowid_name_ + ") FROM " + quoted_ + "), (SELECT max(" +
                       rowid_name_ + ") FROM " + quoted_ + ")",
                   what_);
    if (!conn_->Step(s.get(), what_) || sqlite3_column_type(s.get(), 0) != SQLITE_INTEGER ||
        sqlite3_column_type(s.get(), 1) != SQLITE_INTEGER) {
      return std::nullopt;
    }
    from = sqlite3_column_int64(s.get(), 0);
    to = sqlite3_column_int64(s.get(), 1);
  }
  // Rowids the list cannot hold are the serial making's to find and refuse.
  if (from < 0 || to > int64_t{UINT32_MAX}) return std::nullopt;
  // A file renamed into the path meanwhile is another's: its parts would be no list of this one.
  if (!PathNamesOpenFile(*conn_)) return std::nullopt;
  constexpr int kParts = SqliteEngine::kListParts;
  const int64_t part = (to - from) / kParts + 1;
  const std::string sql = std::string("SELECT ") + kCollectFunction + "(" +
                          QuoteIdentifier(columns_[column].name) + ", " + rowid_name_ + ") FROM " +
                          quoted_ + " WHERE " + rowid_name_ + " BETWEEN ?1 AND ?2";
  ValueList list;
  list.column = column;
  list.table_writes = state_->writes;
  std::mutex handing;
  std::vector<PartCollector> collectors;
  collectors.reserve(kParts);
  for (int p = 0; p < kParts; ++p) {
    collectors.push_back({list, handing, ValueList::kRunKeys / kParts});
  }
  const std::string host = conn_->host_beside;
  bool made = false;
  auto work = [&] {
    std::vector<char> read(kParts, 0);
    auto read_part = [&](int p) {
      const int64_t first = from + p * part;
      read[static_cast<size_t>(p)] =
          CollectPart(host, sql, first, std::min(to, first + part - 1), collectors[p]);
    };
    bool started = true;
    {
      std::vector<std::thread> threads;
      try {
        for (int p = 1; p < kParts; ++p) threads.emplace_back(read_part, p);
      } catch (const std::system_error&) {
        started = false;
      }
      read_part(0);
      for (std::thread& t : threads) t.join();
    }
    made = started && std::all_of(read.begin(), read.end(), [](char r) { return r != 0; }) &&
           PathNamesOpenFile(*conn_) && list.Finish();
  };
  if (BusyPump* pump = conn_->pump) {
    pump->Wait(work);
  } else {
    work();
  }
  if (!made) return std::nullopt;
  return list;
}

bool SqliteRecordset::EnsureIndex(size_t column) {
  if (static_cast<int>(column) == rowid_alias_) return true;
  const std::string& name = columns_[column].name;
  if (index_decided_[column]) return true;
  index_decided_[column] = true;
  {
    Stmt s;
    conn_->Prepare(s,
                   "SELECT 1 FROM pragma_index_list(?1) AS l, pragma_index_info(l.name) AS i "
                   "WHERE l.partial = 0 AND i.seqno = 0 AND i.name = ?2 COLLATE NOCASE",
                   what_);
    BindValue(*conn_, s.get(), 1, Value::Text(table_));
    BindValue(*conn_, s.get(), 2, Value::Text(name));
    if (conn_->Step(s.get(), what_)) return true;
  }
  if (RowidSpan() + 1 < SqliteEngine::kIndexThreshold) return true;
  std::string index = "kav_find_" + table_ + "_" + name;
  for (int n = 2; FindSchemaName(index); ++n) {
    index = "kav_find_" + table_ + "_" + name + "_" + std::to_string(n);
  }
  conn_->Exec("CREATE INDEX " + QuoteIdentifier(index) + " ON " + quoted_ + " (" +
                  QuoteIdentifier(name) + ")",
              what_);
  conn_->temp_indexes.push_back(index);
  return true;
}

bool SqliteRecordset::FindSchemaName(const std::string& name) {
  Stmt s;
  conn_->Prepare(s, "SELECT 1 FROM sqlite_master WHERE name = ? COLLATE NOCASE", what_);
  BindValue(*conn_, s.get(), 1, Value::Text(name));
  return conn_->Step(s.get(), what_);
}

void SqliteRecordset::FinalizeAll() {
  seek_first_.Finalize();
  seek_after_.Finalize();
  fetch_.Finalize();
  delete_.Finalize();
  writes_.clear();
  searches_.clear();
  list_.reset();
}

}  // namespace kav::sqlite
