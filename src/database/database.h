// The project-database port: the few DAO operations the converter uses, over a project file.
// Every failure raises RuntimeError with the DAO number (3024 file not found, 3051 cannot open,
// 3343 not a project database, 3078 table not found, 3265 field not found, 3077 bad criterion,
// 3021 no current record, 3167 record deleted, 94 Null read as text).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_system.h"

namespace kav {

// A field value (a DAO variant).
class Value {
 public:
  enum class Kind { kNull, kInteger, kDouble, kText, kBoolean, kDate };

  Value() = default;
  static Value Null() { return Value(); }
  static Value Integer(int64_t v) { return Value(Kind::kInteger, v, 0, {}); }
  static Value Double(double v) { return Value(Kind::kDouble, 0, v, {}); }
  static Value Text(std::string v) { return Value(Kind::kText, 0, 0, std::move(v)); }
  static Value Boolean(bool v) { return Value(Kind::kBoolean, v ? -1 : 0, 0, {}); }
  // A date as "YYYY-MM-DD HH:MM:SS".
  static Value Date(std::string v) { return Value(Kind::kDate, 0, 0, std::move(v)); }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }

  // The value turned into text as Visual Basic turns a variant into a string: integers in
  // decimal, doubles in the shortest form that reads back the same ("." as decimal point,
  // "1E+20" beyond fifteen digits), booleans "True"/"False", text and dates as they are.
  // `what` names the field for the message; when empty, the origin() is used.
  // Raises 94 "Invalid use of Null: <what>" for Null.
  std::string AsText(std::string_view what = "") const;
  // The value as a whole number: booleans -1/0, doubles and numeric text rounded half to even
  // as CLng does. Raises 94 for Null, 13 for text that is no number (and for dates), 6 when
  // the number does not fit.
  int64_t AsInteger(std::string_view what = "") const;

  // Where the value was read ("field Value of table TcfgSystem"), for messages; not part of
  // equality. Recordsets set it on the values they return.
  const std::string& origin() const { return origin_; }
  Value& set_origin(std::string origin) {
    origin_ = std::move(origin);
    return *this;
  }

  // Raw parts, meaningful for their kinds.
  int64_t integer() const { return integer_; }
  double real() const { return real_; }
  const std::string& text() const { return text_; }

  bool operator==(const Value& o) const {
    return kind_ == o.kind_ && integer_ == o.integer_ && real_ == o.real_ && text_ == o.text_;
  }

 private:
  Value(Kind k, int64_t i, double d, std::string t)
      : kind_(k), integer_(i), real_(d), text_(std::move(t)) {}
  Kind kind_ = Kind::kNull;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
  std::string origin_;
};

// TableDef attributes.
namespace table_attr {
inline constexpr int32_t kSystemObject = -2147483646;
inline constexpr int32_t kHiddenObject = 1;
inline constexpr int32_t kAttachedTable = 1073741824;
}  // namespace table_attr

struct TableDef {
  std::string name;
  int32_t attributes = 0;
};

// A dynaset over one table, ordered by rowid.
class Recordset {
 public:
  virtual ~Recordset() = default;
  virtual void MoveFirst() = 0;
  virtual void MoveNext() = 0;
  // True when the position is past the last record (or the recordset is empty).
  virtual bool Eof() = 0;
  // Searches from the first record (FindFirst) or from the record after the current one
  // (FindNext) for one that matches the Jet filter expression; it becomes current. NoMatch tells
  // whether none was found (the position is then undefined, as in DAO: callers test NoMatch).
  virtual void FindFirst(std::string_view criteria) = 0;
  virtual void FindNext(std::string_view criteria) = 0;
  virtual bool NoMatch() = 0;
  // The current record's field (the edit buffer's during Edit/AddNew).
  virtual Value GetField(std::string_view name) = 0;
  // Sets a field of the edit buffer; only between Edit or AddNew and Update.
  virtual void SetField(std::string_view name, const Value& value) = 0;
  virtual void Edit() = 0;
  virtual void AddNew() = 0;
  // Stores the edited or new record. After AddNew the record that was current stays current.
  virtual void Update() = 0;
  // Deletes the current record; the position stays on it (its fields then raise 3167).
  virtual void Delete() = 0;
  virtual void Close() = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  // An updatable dynaset over a whole table. Raises 3078 when the table does not exist.
  virtual std::unique_ptr<Recordset> OpenRecordset(std::string_view table) = 0;
  // Every table, system tables included, ordered by name without regard to case.
  virtual std::vector<TableDef> TableDefs() = 0;
  // Drops a table with its rows. Raises 3265 when there is none of that name.
  virtual void DeleteTableDef(std::string_view name) = 0;
  // Commits the database's one transaction and closes it.
  virtual void Close() = 0;
};

class DBEngine {
 public:
  virtual ~DBEngine() = default;
  // Opens a project file (a Windows path) shared and writable, in one write transaction.
  virtual std::unique_ptr<Database> OpenDatabase(std::string_view path) = 0;
  // The content of a project file that holds exactly the committed state a reader of the project
  // file `path` (a Windows path) sees when the content is written, whatever journal or log lies
  // beside it; nothing of `path` or the files beside it is written. The caller writes it where
  // the copy belongs, through FileSystem::WriteFileFrom, which never holds it in memory. Raises
  // 3024 when `path` is missing; its WriteInto raises 3343 when it is no database, and 3051
  // when a writer of another process has not finished within a bound.
  virtual std::unique_ptr<FileContent> SnapshotDatabase(std::string_view path) = 0;
  // Checks the committed state that a reader of the project file `path` (a Windows path) sees
  // with the database's own quick check, writing nothing. Raises 3343 naming the file and the
  // first problem when it is damaged or no database, 3024 when it is missing, 3051 when a
  // writer of another process holds it beyond a bound. A file whose journal a writer left hot
  // gets no verdict here (its state is known once a copy has rolled the journal back), nor does
  // a legacy Jet file (its reader checks it when the copy imports it).
  virtual void CheckDatabase(std::string_view path) = 0;
};

// True when a run-time error of a database call says something about the data the project
// holds (a missing table or field, a Null, a duplicate key, no current record, a malformed
// criterion): the database itself is sound and its transaction goes on. Every other error (I/O,
// a full disk, a denied write, a lock, no memory, a transaction SQLite ended by itself, and any
// number not known here) is a fault of the platform.
bool IsDataCondition(int error_number);

}  // namespace kav
