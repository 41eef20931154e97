#include "platform/sqlite_engine.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/jet_criteria.h"

namespace kav {
namespace {

// How long a lock held by another process is waited for: briefly at open (a locked file is
// refused), longer at commit, where giving up would lose the whole transaction.
constexpr int kOpenBusyTimeoutMs = 250;
constexpr int kCommitBusyTimeoutMs = 10000;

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

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsSystemName(std::string_view name) {
  return StartsWithNoCase(name, "msys") || StartsWithNoCase(name, "sqlite_");
}

bool SameName(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// SQLite passes byte lengths and does not promise a terminating null, so both views are built from
// pointer and length.
int CollateNoCase(void*, int na, const void* a, int nb, const void* b) {
  return CompareNoCase(std::string_view(static_cast<const char*>(a), static_cast<size_t>(na)),
                       std::string_view(static_cast<const char*>(b), static_cast<size_t>(nb)));
}

// Null on either side gives Null and not 0: a Not around the comparison then stays Null as well,
// and the record is matched neither way.
void LikeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // sqlite3_value_text comes before sqlite3_value_bytes because it may convert the value to UTF-8,
  // and the length has to be that of the converted text. A number is compared as its text, 42 as
  // "42".
  auto text = [](sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
  };
  sqlite3_result_int(ctx, LikeMatch(text(argv[0]), text(argv[1])) ? 1 : 0);
}

std::string ColumnText(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

class SqliteRecordset;
struct ListCollector;

// A set of rowids as a bitmap per block of 512 consecutive rowids: the deletes of a large table
// cost about a bit each, and lookups in rowid order stay within one block.
class RowidSet {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t blocks() const { return blocks_.size(); }

  bool Contains(int64_t rowid) const {
    if (size_ == 0) return false;
    const int64_t key = rowid >> kShift;
    if (!cached_ || cached_key_ != key) {
      auto it = blocks_.find(key);
      cached_block_ = it == blocks_.end() ? nullptr : &it->second;
      cached_key_ = key;
      cached_ = true;
    }
    return cached_block_ != nullptr && ((*cached_block_)[Word(rowid)] >> Bit(rowid) & 1) != 0;
  }

  void Insert(int64_t rowid) {
    uint64_t& word = blocks_[rowid >> kShift][Word(rowid)];
    const uint64_t bit = uint64_t{1} << Bit(rowid);
    if ((word & bit) == 0) ++size_;
    word |= bit;
    cached_ = false;  // the block looked up last may be the one just made
  }

  void Clear() {
    blocks_.clear();
    size_ = 0;
    cached_ = false;
  }

  // Calls `f` with every rowid of the set in ascending order.
  template <typename F>
  void ForEachInOrder(F&& f) const {
    std::vector<int64_t> keys;
    keys.reserve(blocks_.size());
    for (const auto& [key, block] : blocks_) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    for (int64_t key : keys) {
      const Block& block = blocks_.at(key);
      for (int w = 0; w < kWords; ++w) {
        for (uint64_t bits = block[static_cast<size_t>(w)]; bits != 0; bits &= bits - 1) {
          f(key * kBlockRowids + w * 64 + std::countr_zero(bits));
        }
      }
    }
  }

 private:
  static constexpr int kShift = 9;
  static constexpr int64_t kBlockRowids = int64_t{1} << kShift;
  static constexpr int kWords = static_cast<int>(kBlockRowids / 64);
  using Block = std::array<uint64_t, kWords>;
  static size_t Word(int64_t rowid) {
    return static_cast<size_t>((rowid & (kBlockRowids - 1)) >> 6);
  }
  static int Bit(int64_t rowid) { return static_cast<int>(rowid & 63); }

  std::unordered_map<int64_t, Block> blocks_;
  size_t size_ = 0;
  mutable bool cached_ = false;
  mutable int64_t cached_key_ = 0;
  mutable const Block* cached_block_ = nullptr;
};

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
constexpr char kDeletedFunction[] = "kav_deleted";

// Deleted records beyond this many blocks of RowidSet are applied at once, to bound the memory.
constexpr size_t kMaxDeletedBlocks = size_t{1} << 16;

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

  ~Connection() { Shutdown(false); }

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
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) RaiseSqlite(db, rc, what);
  }

  // Steps a statement once: true for a row, false when done.
  bool Step(sqlite3_stmt* s, const std::string& what) {
    RequireTransaction();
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

// A compact copy of one integer column of a recordset's table: its (value, rowid) pairs in order,
// for criteria "column = n". It is true while the table's write count is the one it was made at;
// records deleted since are those marked in the table's deleted set.
struct ValueList {
  // A (value, rowid) pair in one word that sorts as the pair does: the value, offset to be
  // unsigned, in the upper half. A column or rowid beyond 32 bits gets no list.
  static std::optional<uint64_t> Key(int64_t value, int64_t rowid) {
    if (value < INT32_MIN || value > INT32_MAX || rowid < 0 || rowid > UINT32_MAX) {
      return std::nullopt;
    }
    return (static_cast<uint64_t>(value - INT32_MIN) << 32) | static_cast<uint64_t>(rowid);
  }
  static int64_t ValueOf(uint64_t key) { return static_cast<int64_t>(key >> 32) + INT32_MIN; }
  static int64_t RowidOf(uint64_t key) { return static_cast<int64_t>(key & 0xffffffffu); }

  // Sorts keys. Read in rowid order (a table scan), they need only a stable sort by value: a
  // radix sort over the values' span, 16 bits a pass.
  static void Sort(std::vector<uint64_t>& keys, bool rowids_ascend) {
    if (!rowids_ascend || keys.size() < 4096) {
      std::sort(keys.begin(), keys.end());
      return;
    }
    const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
    const uint64_t base = *low >> 32;
    const uint64_t span = (*high >> 32) - base;
    std::vector<uint64_t> buffer(keys.size());
    std::vector<size_t> starts(size_t{1} << 16);
    for (int shift = 0; shift == 0 || (span >> shift) != 0; shift += 16) {
      auto digit = [&](uint64_t key) { return ((key >> 32) - base) >> shift & 0xffff; };
      std::fill(starts.begin(), starts.end(), 0);
      for (uint64_t key : keys) ++starts[digit(key)];
      size_t next = 0;
      for (size_t& start : starts) next += std::exchange(start, next);
      for (uint64_t key : keys) buffer[starts[digit(key)]++] = key;
      keys.swap(buffer);
    }
  }

  size_t column = 0;
  std::vector<uint64_t> keys;  // sorted
  int64_t table_writes = 0;
};

// What the aggregate kCollectFunction gathers a value list into: the pairs in the order read.
struct ListCollector {
  std::vector<uint64_t>& keys;
  bool rowids_ascend = true;
  bool beyond_32_bits = false;  // a pair the list cannot hold: no list for the column
};

constexpr char kCollectFunction[] = "kav_collect";

// kCollectFunction(value, rowid): adds the pair to the list being made, when the value is an
// integer (Null, text and fractions never equal a whole number).
void CollectStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ListCollector* c = static_cast<Connection*>(sqlite3_user_data(ctx))->collecting;
  if (c == nullptr || c->beyond_32_bits || sqlite3_value_type(argv[0]) != SQLITE_INTEGER) return;
  const std::optional<uint64_t> key =
      ValueList::Key(sqlite3_value_int64(argv[0]), sqlite3_value_int64(argv[1]));
  if (!key) {
    c->beyond_32_bits = true;
    return;
  }
  c->rowids_ascend = c->rowids_ascend && (c->keys.empty() || ValueList::RowidOf(c->keys.back()) <
                                                                 ValueList::RowidOf(*key));
  try {
    c->keys.push_back(*key);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

void CollectFinal(sqlite3_context* ctx) { sqlite3_result_null(ctx); }

class SqliteRecordset : public Recordset {
 public:
  SqliteRecordset(std::shared_ptr<Connection> conn, std::string table)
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

  ~SqliteRecordset() override {
    if (conn_) conn_->recordsets.erase(this);
  }

  // Releases the statements; the recordset is unusable afterwards.
  void Detach() {
    FinalizeAll();
    conn_->recordsets.erase(this);
    closed_ = true;
  }

  const std::string& table() const { return table_; }

  void MoveFirst() override {
    CheckOpen();
    CancelEdit();
    const std::optional<int64_t> first = First();
    if (!first) {
      eof_ = true;
      Raise(err::kNoCurrentRecord, "No current record: " + what_);
    }
    SetPosition(first);
  }

  void MoveNext() override {
    CheckOpen();
    CancelEdit();
    if (eof_) Raise(err::kNoCurrentRecord, "No current record: " + what_);
    SetPosition(After(rowid_));
  }

  bool Eof() override {
    CheckOpen();
    return eof_;
  }

  void FindFirst(std::string_view criteria) override { Find(criteria, false); }
  void FindNext(std::string_view criteria) override { Find(criteria, true); }

  bool NoMatch() override {
    CheckOpen();
    return no_match_;
  }

  Value GetField(std::string_view name) override {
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

  void SetField(std::string_view name, const Value& value) override {
    CheckOpen();
    const size_t i = Column(name);
    if (mode_ == Mode::kNone) {
      Raise(err::kUpdateWithoutEdit,
            "Field set without Edit or AddNew: field " + columns_[i].name + " of " + what_);
    }
    buffer_[i] = value;
  }

  void Edit() override {
    CheckOpen();
    CancelEdit();
    CheckCurrent();
    LoadRow();
    mode_ = Mode::kEdit;
  }

  void AddNew() override {
    CheckOpen();
    CancelEdit();
    mode_ = Mode::kAdd;
  }

  void Update() override {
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

  void Delete() override {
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

  void Close() override {
    if (!closed_) Detach();
  }

 private:
  enum class Mode { kNone, kEdit, kAdd };

  // Two statements per criterion shape: from the first record, and after a rowid.
  struct Search {
    Stmt first, next;
  };

  void CheckOpen() {
    if (closed_ || !conn_->db) {
      Raise(err::kObjectInvalid, "Recordset is closed: " + what_);
    }
  }

  void CheckCurrent() {
    if (eof_) Raise(err::kNoCurrentRecord, "No current record: " + what_);
    if (deleted_) Raise(err::kRecordDeleted, "Record is deleted: " + what_);
  }

  void CancelEdit() {
    if (mode_ == Mode::kNone) return;
    mode_ = Mode::kNone;
    for (auto& b : buffer_) b.reset();
  }

  // Moves to a record just found in the file (or the list), or to the end.
  void SetPosition(std::optional<int64_t> rowid) {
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

  void LoadColumns() {
    Stmt s;
    conn_->Prepare(s, "SELECT name, type, pk FROM pragma_table_info(?)", what_);
    BindValue(*conn_, s.get(), 1, Value::Text(table_));
    int pk_count = 0;
    int pk_column = -1;
    bool pk_integer = false;
    while (conn_->Step(s.get(), what_)) {
      const std::string declared = ColumnText(s.get(), 1);
      ColumnInfo col{ColumnText(s.get(), 0), ColumnTypeFromDeclared(declared)};
      std::string upper = declared;
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      if (sqlite3_column_int(s.get(), 2) > 0) {
        ++pk_count;
        pk_column = static_cast<int>(columns_.size());
        pk_integer = SameName(declared, "INTEGER");
      }
      auto_number_.push_back(upper.find("COUNTER") != std::string::npos ||
                             upper.find("AUTOINCREMENT") != std::string::npos);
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

  size_t Column(std::string_view name) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].name == name) return i;
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (SameName(columns_[i].name, name)) return i;
    }
    Raise(err::kItemNotFound,
          "Item not found in this collection: field " + std::string(name) + " of " + what_);
  }

  Value Tagged(Value v, size_t column) {
    if (v.kind() == Value::Kind::kNull || v.kind() == Value::Kind::kText ||
        v.kind() == Value::Kind::kDate) {
      v.set_origin("field " + columns_[column].name + " of " + what_);
    }
    return v;
  }

  // The first record, and the first after `rowid`, in rowid order. One marked deleted is passed
  // over by applying the table's deletes and asking again.
  std::optional<int64_t> First() {
    std::optional<int64_t> found = FirstInFile();
    if (found && state_->deleted.Contains(*found)) {
      conn_->ApplyDeletes(*state_, what_);
      found = FirstInFile();
    }
    return found;
  }

  std::optional<int64_t> After(int64_t rowid) {
    std::optional<int64_t> found = AfterInFile(rowid);
    if (found && state_->deleted.Contains(*found)) {
      conn_->ApplyDeletes(*state_, what_);
      found = AfterInFile(rowid);
    }
    return found;
  }

  std::optional<int64_t> FirstInFile() {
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

  std::optional<int64_t> AfterInFile(int64_t rowid) {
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
    return sqlite3_column_int64(s, 0);
  }

  Value ReadColumn(sqlite3_stmt* s, int i, ColumnType type) {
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

  // Reads the current record (raising 3167 when it is gone through another recordset).
  void LoadRow() {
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

  // The value stored for a field: Yes/No as -1/0, text fields as Visual Basic's text.
  Value Stored(const Value& v, size_t column) {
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

  void StoreEdit() {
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

  void StoreNew() {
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

  void Find(std::string_view criteria, bool next) {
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
      if (const ValueList* list = ListFor(filter_.equals->column)) {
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
          std::string sql =
              "SELECT " + rowid_name_ + " FROM " + quoted_ + " WHERE " + filter_.where;
          if (next) sql += " AND " + rowid_name_ + " > ?";
          return sql + " ORDER BY " + rowid_name_ + " LIMIT 1";
        },
        what_);
    ResetOnExit reset(s);
    int p = 1;
    for (const Value& v : filter_.params) BindValue(*conn_, s, p++, v);
    if (next) BindValue(*conn_, s, p, Value::Integer(rowid_));
    if (conn_->Step(s, what_)) {
      no_match_ = false;
      SetPosition(sqlite3_column_int64(s, 0));
    } else {
      no_match_ = true;  // the position stays where it was
    }
  }

  // Searches the value list for the first entry of `value` not deleted since the list was made
  // (after the current rowid for FindNext).
  void FindInList(const ValueList& list, int64_t value, bool next) {
    no_match_ = true;
    const int64_t after = next ? (rowid_ < INT64_MAX ? rowid_ + 1 : -1) : 0;
    const std::optional<uint64_t> from = ValueList::Key(value, after);
    if (!from) return;  // a value or position the list cannot hold: nothing further matches
    // A FindNext after a find in the list goes on from the current entry without a search.
    size_t i =
        next && list_pos_ < list.keys.size() && list.keys[list_pos_] + 1 == *from
            ? list_pos_ + 1
            : static_cast<size_t>(std::lower_bound(list.keys.begin(), list.keys.end(), *from) -
                                  list.keys.begin());
    auto matches = [&] {
      return i < list.keys.size() && ValueList::ValueOf(list.keys[i]) == value;
    };
    while (matches() && state_->deleted.Contains(ValueList::RowidOf(list.keys[i]))) ++i;
    if (!matches()) return;
    no_match_ = false;
    SetPosition(ValueList::RowidOf(list.keys[i]));
    list_pos_ = i;
  }

  // The value list of `column`, made or remade when needed; nullptr when the column is to be
  // searched through SQL instead: a small table, a schema with hidden writes (that the list
  // could not see), or a table that keeps changing under the list (the second remake).
  const ValueList* ListFor(size_t column) {
    if (list_ && list_->column == column && list_->table_writes == state_->writes) {
      return &*list_;
    }
    if (list_builds_[column] >= 2 || conn_->hidden_writes) return nullptr;
    conn_->ApplyDeletes(*state_, what_);  // the list holds the records left
    if (!lists_allowed_) lists_allowed_ = RowidSpan() + 1 >= SqliteEngine::kListThreshold;
    if (!*lists_allowed_) return nullptr;
    ++list_builds_[column];
    list_.reset();
    ValueList list;
    list.column = column;
    list.table_writes = state_->writes;
    list.keys.reserve(static_cast<size_t>(std::min<int64_t>(RowidSpan() + 1, 1 << 21)));
    // One aggregate over the table hands over the pairs, at a fraction of the cost of a result
    // row each.
    ListCollector collector{list.keys};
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
    if (collector.beyond_32_bits) {
      list_builds_[column] = 2;  // never a list for this column: SQL serves it
      return nullptr;
    }
    ValueList::Sort(list.keys, collector.rowids_ascend);
    if (list.keys.capacity() > list.keys.size() + list.keys.size() / 4) list.keys.shrink_to_fit();
    list_ = std::move(list);
    return &*list_;
  }

  int64_t RowidSpan() { return conn_->RowidSpan(*state_, what_); }

  // Makes sure a search on `column` can seek. True when the column is served (by the rowid, an
  // index of the file, or a new one); false when this column is no candidate.
  bool EnsureIndex(size_t column) {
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

  bool FindSchemaName(const std::string& name) {
    Stmt s;
    conn_->Prepare(s, "SELECT 1 FROM sqlite_master WHERE name = ? COLLATE NOCASE", what_);
    BindValue(*conn_, s.get(), 1, Value::Text(name));
    return conn_->Step(s.get(), what_);
  }

  void FinalizeAll() {
    seek_first_.Finalize();
    seek_after_.Finalize();
    fetch_.Finalize();
    delete_.Finalize();
    writes_.clear();
    searches_.clear();
    list_.reset();
  }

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

// The database and its recordsets hold the Connection jointly, so a recordset that outlives Close
// still has an object to ask and raises an error instead of touching freed memory.
class SqliteDatabase : public Database {
 public:
  explicit SqliteDatabase(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  // Without a Close before it this rolls back. After Close it is a second Shutdown, which
  // therefore has to accept a connection that is already closed.
  ~SqliteDatabase() override { conn_->Shutdown(false); }

  std::unique_ptr<Recordset> OpenRecordset(std::string_view table) override {
    CheckOpen();
    // From here on the table goes by the spelling found in the file. DeleteTableDef relies on that
    // when it compares names exactly to find recordsets in use.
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
      // Records deleted through a recordset may still be in the file; without this the SELECT
      // would bring their attributes back.
      conn_->ApplyDeletes(*registry, *registry);
      Stmt s;
      conn_->Prepare(s, "SELECT Name, Attributes FROM " + QuoteIdentifier(*registry), *registry);
      while (conn_->Step(s.get(), *registry)) {
        // A record without a name cannot be matched to a table.
        if (sqlite3_column_type(s.get(), 0) == SQLITE_NULL) continue;
        const std::string name = ColumnText(s.get(), 0);
        const auto recorded = static_cast<int32_t>(sqlite3_column_int64(s.get(), 1));
        // Entries appended by this loop are searched too, so a second record for the same linked
        // table adds its bits to the first entry instead of listing the table twice.
        auto it = std::find_if(defs.begin(), defs.end(),
                               [&](const TableDef& d) { return SameName(d.name, name); });
        if (it != defs.end()) {
          // Or-ing keeps the system bit set from the name: a hidden table goes from 0 to 1, a
          // system table keeps its bit.
          it->attributes |= recorded;
        } else if (recorded & table_attr::kAttachedTable) {
          defs.push_back({name, recorded | (IsSystemName(name) ? table_attr::kSystemObject : 0)});
        }
      }
    }
    // The second comparison settles names that differ only in case, so the order does not depend
    // on where they stood in the file.
    std::stable_sort(defs.begin(), defs.end(), [](const TableDef& a, const TableDef& b) {
      const int c = CompareNoCase(a.name, b.name);
      return c != 0 ? c < 0 : a.name < b.name;
    });
    return defs;
  }

  // A name may stand for an SQLite table, a registry record or both; either is enough, and
  // whatever exists is removed. Both error checks come before the first write, so a refusal
  // changes nothing.
  void DeleteTableDef(std::string_view name) override {
    CheckOpen();
    std::optional<std::string> actual = FindTable(*conn_, name);
    bool recorded = false;
    std::optional<std::string> registry = FindTable(*conn_, "MSysTableDefs");
    if (registry) {
      // Otherwise a record already deleted through a recordset would still count, and the name
      // would be accepted instead of raising kItemNotFound.
      conn_->ApplyDeletes(*registry, *registry);
      // The block ends this statement before the DROP TABLE below, which SQLite refuses while a
      // SELECT is still pending.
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
      // Forgotten before the DROP, so that the old list is not kept even if Exec raises.
      conn_->table_names.reset();
      conn_->Exec("DROP TABLE " + QuoteIdentifier(*actual), "table " + *actual);
      conn_->tables.erase(*actual);  // its deleted records went with it
    }
    // recorded is set only where the registry was found, so registry holds a value here.
    if (recorded) {
      Stmt s;
      conn_->Prepare(
          s, "DELETE FROM " + QuoteIdentifier(*registry) + " WHERE Name = ? COLLATE " + kCollation,
          *registry);
      BindValue(*conn_, s.get(), 1, Value::Text(std::string(name)));
      // A DELETE returns no rows, so one step runs it to its end.
      conn_->Step(s.get(), *registry);
      conn_->Wrote(*registry);
    }
    if (actual) conn_->Wrote(*actual);
  }

  void Close() override { conn_->Shutdown(true); }

  const std::vector<std::string>& search_indexes() const { return conn_->temp_indexes; }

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

std::unique_ptr<Database> SqliteEngine::OpenDatabase(std::string_view path) {
  const std::string windows(path);
  std::string host;
  try {
    host = fs_.ToHostPath(path);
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
  if ((st.st_mode & 0222) == 0 || ::access(host.c_str(), R_OK | W_OK) != 0 ||
      ::access(folder.c_str(), W_OK | X_OK) != 0) {
    Raise(err::kCannotOpenDatabase, "Database cannot be opened for writing: " + windows);
  }

  auto conn = std::make_shared<Connection>();
  conn->path = windows;
  const int rc = sqlite3_open_v2(host.c_str(), &conn->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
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
