// The Jet criteria parser: any text either raises 3077 or 3070, or becomes an SQL condition
// that SQLite accepts, whose every "?" is one of the bound literals (no text of the criterion
// becomes SQL), and that runs with them bound.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/jet_criteria.h"
#include "fuzz_support.h"

namespace {

// Names here must match the columns of table T built in Database(): the translator works from this
// list, SQLite from the table.
const std::vector<kav::ColumnInfo> kColumns = {
    {"ID", kav::ColumnType::kInteger},     {"ParentID", kav::ColumnType::kInteger},
    {"Name", kav::ColumnType::kText},      {"Value", kav::ColumnType::kDouble},
    {"Rename", kav::ColumnType::kBoolean}, {"Stamp", kav::ColumnType::kDate},
    {"Data", kav::ColumnType::kOther},     {"Odd Name", kav::ColumnType::kText},
};

// SQLite hands a collation its texts with byte lengths and no promised terminator, so the views
// are built from the sizes.
int Compare(void*, int a_size, const void* a, int b_size, const void* b) {
  return kav::CompareNoCase(std::string_view(static_cast<const char*>(a), a_size),
                            std::string_view(static_cast<const char*>(b), b_size));
}

// A NULL operand gives NULL, as SQL's own LIKE does; the second row of T, whose Name is NULL,
// reaches this path.
void Like(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
  if (text == nullptr || pattern == nullptr) return sqlite3_result_null(context);
  sqlite3_result_int(context, kav::LikeMatch(text, pattern) ? 1 : 0);
}

// Built on the first call and shared by every later input in the process. The collation and the
// function are registered on this connection because a statement naming them can only be prepared
// where they exist.
sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_create_collation(d, kav::kCollation, SQLITE_UTF8, nullptr, Compare);
    sqlite3_create_function(d, kav::kLikeFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            Like, nullptr, nullptr);
    // The first row fills every column, with -1 as true and a quote inside "Odd Name"; the second
    // is NULL from Value on except for Rename, so conditions meet both.
    sqlite3_exec(d,
                 "CREATE TABLE T (ID INTEGER, ParentID INTEGER, Name TEXT, Value REAL, "
                 "Rename BOOLEAN, Stamp DATETIME, Data BLOB, \"Odd Name\" TEXT);"
                 "INSERT INTO T VALUES (1, 0, 'Kessel', 1.5, -1, '2026-01-02 03:04:05', x'00', "
                 "'a''b'), (2, 1, NULL, NULL, 0, NULL, NULL, NULL);",
                 nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void Bind(sqlite3_stmt* statement, int index, const kav::Value& value) {
  switch (value.kind()) {
    case kav::Value::Kind::kNull:
      sqlite3_bind_null(statement, index);
      break;
    case kav::Value::Kind::kInteger:
    case kav::Value::Kind::kBoolean:
      sqlite3_bind_int64(statement, index, value.integer());
      break;
    case kav::Value::Kind::kDouble:
      sqlite3_bind_double(statement, index, value.real());
      break;
    case kav::Value::Kind::kText:
    case kav::Value::Kind::kDate:
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not depend on how long
      // the value lives.
      sqlite3_bind_text(statement, index, value.text().data(),
                        static_cast<int>(value.text().size()), SQLITE_TRANSIENT);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string criteria(reinterpret_cast<const char*>(data), size);
  kav::SqlFilter filter;
  try {
    filter = kav::TranslateCriteria(criteria, kColumns, "T");
  } catch (const kav::RuntimeError& e) {
    KAV_FUZZ_CHECK(
        e.number() == kav::err::kFilterSyntax || e.number() == kav::err::kUnknownFilterField,
        "unexpected error " + std::to_string(e.number()) + ": " + e.description());
    return 0;
  }
  size_t marks = 0;
  // Counts question marks anywhere in the text, quoted or not: "ID = ? AND Name = ?" gives 2 and
  // needs two params.
  for (char c : filter.where) marks += c == '?';
  KAV_FUZZ_CHECK(marks == filter.params.size(), "a \"?\" that is no parameter: " + filter.where);

  sqlite3_stmt* statement = nullptr;
  const std::string sql = "SELECT rowid FROM T WHERE " + filter.where;
  const int prepared = sqlite3_prepare_v2(Database(), sql.c_str(), -1, &statement, nullptr);
  KAV_FUZZ_CHECK(prepared == SQLITE_OK,
                 "SQLite refuses " + sql + ": " + sqlite3_errmsg(Database()));
  // SQLite counts only real placeholders, so a "?" inside a quoted string, which the count above
  // includes, makes the two differ.
  KAV_FUZZ_CHECK(
      static_cast<size_t>(sqlite3_bind_parameter_count(statement)) == filter.params.size(),
      "parameters do not match: " + sql);
  for (size_t i = 0; i < filter.params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] goes to index 1.
    Bind(statement, static_cast<int>(i + 1), filter.params[i]);
  }
  int step;
  // Rows are discarded; stepping to the end evaluates the condition on the whole table, since some
  // errors appear only while running.
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  KAV_FUZZ_CHECK(step == SQLITE_DONE, "the condition does not run: " + sql);
  sqlite3_finalize(statement);
  return 0;
}
