// Jet filter expressions (the criteria of FindFirst/FindNext) turned into an SQLite WHERE
// fragment whose literals are bound parameters, so that no text of the criterion ever becomes
// SQL. Grammar, keywords without regard to case:
//
//   expr    := and { Or and }
//   and     := not { And not }
//   not     := Not not | compare
//   compare := operand [ op operand | [Not] Like operand | Is [Not] Null ]
//   op      := = | <> | < | > | <= | >=
//   operand := field | [field] | number | -number | +number | 'text' | "text" | True | False
//              | Null | ( expr )
//
// A doubled quote inside a string stands for one. True and False are -1 and 0, as Yes/No fields
// store them. A comparison with Null is never true. Text comparisons and Like ignore case with
// full Unicode folding (the engine registers kCollation and kLikeFunction on its connection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "locale/code_page.h"

namespace kav {

// What a column holds, from its declared type.
enum class ColumnType { kInteger, kDouble, kText, kBoolean, kDate, kOther };

// INTEGER/LONG/COUNTER... -> kInteger, REAL/DOUBLE/FLOAT... -> kDouble, TEXT/VARCHAR/MEMO... ->
// kText, BOOLEAN/BIT/YESNO -> kBoolean, DATETIME/DATE -> kDate, anything else -> kOther.
// Letter case is ignored.
ColumnType ColumnTypeFromDeclared(std::string_view declared);

struct ColumnInfo {
  std::string name;  // as the schema spells it
  ColumnType type = ColumnType::kOther;
};

struct SqlFilter {
  // A boolean SQL expression; every literal of the criterion is a "?" parameter.
  std::string where;
  // The parameters, in the order of their "?" marks.
  std::vector<Value> params;
  // Columns (indexes into the column list) that a top-level conjunct compares with a number,
  // such as ParentID in "ParentID = 17 And Name = 'x'": an index on one of them would serve
  // the search.
  std::vector<size_t> indexable_columns;
  // Set when the whole criterion is one integer column equal to a whole number ("ParentID = 17",
  // "(17 = [ParentID])"): the records it selects are those whose column holds that integer.
  struct ColumnEquals {
    size_t column;
    int64_t value;
  };
  std::optional<ColumnEquals> equals;
};

// The collation and the function the generated SQL names: kCollation orders as CompareNoCase
// (code_page.h) does, kLikeFunction is LikeMatch.
inline constexpr char kCollation[] = "kav_nocase";
inline constexpr char kLikeFunction[] = "kav_like";

// Translates `criteria` for a table with `columns` (field names are matched without regard to
// case and written as the schema spells them). Raises 3077 "Syntax error in filter expression:
// <criteria>" for a malformed criterion and 3070 for a field the table does not have.
SqlFilter TranslateCriteria(std::string_view criteria, const std::vector<ColumnInfo>& columns,
                            std::string_view table);

// Jet's Like on folded text: * any run, ? one character, # one digit, [abc] [a-z] one of a set,
// [!abc] one not in it; kLikeFunction.
bool LikeMatch(std::string_view text, std::string_view pattern);

// An SQL identifier in double quotes (inner quotes doubled), for names taken from the schema.
std::string QuoteIdentifier(std::string_view name);

}  // namespace kav
