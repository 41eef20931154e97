/*
 * Runs filter criteria through TranslateCriteria and checks the result from two sides. The
 * CriteriaTest fixture puts the generated WHERE text into a real SELECT, binds the parameters and
 * compares the IDs of the rows that come back. The other tests look at the translator's output
 * directly: the SQL text, the parameters, the error text and the indexable columns. Column type
 * parsing, LikeMatch and CompareNoCase are called with no database at all. Most tests are tables
 * of cases walked by a loop, and a failed expectation prints the case that caused it.
 */
#include "database/jet_criteria.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "runtime/error.h"

namespace kav {
namespace {

// The order matters: the indexable-columns test expects positions in this list, 1 for ParentID and
// 3 for Type. The names must also match the columns of table t that the fixture creates, since the
// generated SQL uses these spellings. "Field Name" contains a space, so a criterion can reach it
// only in brackets.
const std::vector<ColumnInfo> kColumns = {
    {"ID", ColumnType::kInteger},      {"ParentID", ColumnType::kInteger},
    {"Name", ColumnType::kText},       {"Type", ColumnType::kInteger},
    {"Rename", ColumnType::kBoolean},  {"Price", ColumnType::kDouble},
    {"Field Name", ColumnType::kText},
};

// The criteria run against an in-memory table, with the collation and Like function the engine
// registers, so each case checks the records a criterion selects.
class CriteriaTest : public ::testing::Test {
 protected:
  CriteriaTest() {
    sqlite3_open(":memory:", &db_);
    // SQLite hands a collation pointers with byte lengths and does not promise a terminating zero,
    // hence the string_views built from na and nb.
    sqlite3_create_collation(db_, kCollation, SQLITE_UTF8, nullptr,
                             [](void*, int na, const void* a, int nb, const void* b) {
                               return CompareNoCase(
                                   std::string_view(static_cast<const char*>(a), na),
                                   std::string_view(static_cast<const char*>(b), nb));
                             });
    // A null operand gives a null result instead of 0, so negating it is still not true. That is
    // why "Name Not Like '*r*'" selects 4 but not row 3, whose Name is NULL.
    sqlite3_create_function(
        db_, kLikeFunction, 2, SQLITE_UTF8, nullptr,
        [](sqlite3_context* ctx, int, sqlite3_value** v) {
          if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL) {
            return sqlite3_result_null(ctx);
          }
          sqlite3_result_int(ctx,
                             LikeMatch(reinterpret_cast<const char*>(sqlite3_value_text(v[0])),
                                       reinterpret_cast<const char*>(sqlite3_value_text(v[1]))));
        },
        nullptr, nullptr);
    // Each nullable column except ParentID has a NULL in some row, so the cases can tell "false"
    // from "unknown": row 5, for instance, satisfies neither "Rename" nor "Not Rename". Rows 2, 3
    // and 5 carry quotes inside their text.
    Exec(
        "CREATE TABLE t (ID INTEGER PRIMARY KEY, ParentID LONG, Name TEXT, Type LONG, Rename BIT,"
        " Price DOUBLE, [Field Name] TEXT);"
        "INSERT INTO t VALUES (1, 0, 'straße', 0, -1, 1.5, 'a'),"
        " (2, 1, 'ärger', -112, 0, NULL, 'it''s'),"
        " (3, 1, NULL, -101, -1, 2, 'say \"hi\"'),"
        " (4, 2, 'Global', 5, 0, -3.25, NULL),"
        " (5, 17, 'x'' ; DROP TABLE t --', NULL, NULL, 1e20, '12 apples');");
  }
  ~CriteriaTest() override { sqlite3_close(db_); }

  // ASSERT_EQ works only in functions returning void, which a constructor is not, so the setup SQL
  // goes through this helper.
  void Exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), 0); }

  // IDs of the records the criterion selects, "1,3".
  std::string Select(const std::string& criteria) {
    // The filter has to outlive the statement, because the parameters are bound from it and read
    // while stepping.
    const SqlFilter f = TranslateCriteria(criteria, kColumns, "t");
    // The fixed order makes the joined ID string comparable with the expected one.
    const std::string sql = "SELECT ID FROM t WHERE " + f.where + " ORDER BY ID";
    sqlite3_stmt* s = nullptr;
    // The failure comes back as the result string, so the caller's EXPECT_EQ shows the rejected
    // SQL beside the criterion.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      return "bad SQL: " + sql + ": " + sqlite3_errmsg(db_);
    }
    for (size_t i = 0; i < f.params.size(); ++i) {
      const Value& v = f.params[i];
      // SQLite numbers parameters from 1, while params is indexed from 0.
      const int n = static_cast<int>(i + 1);
      if (v.kind() == Value::Kind::kInteger) sqlite3_bind_int64(s, n, v.integer());
      if (v.kind() == Value::Kind::kDouble) sqlite3_bind_double(s, n, v.real());
      // A null destructor means SQLITE_STATIC: SQLite keeps the pointer instead of copying, so the
      // bytes must stay put until the statement is finalized.
      if (v.kind() == Value::Kind::kText) sqlite3_bind_text(s, n, v.text().c_str(), -1, nullptr);
    }
    std::string ids;
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (!ids.empty()) ids += ",";
      ids += std::to_string(sqlite3_column_int64(s, 0));
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so this
    // must come before the fixture's destructor.
    sqlite3_finalize(s);
    return ids;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(CriteriaTest, SelectsTheRecordsJetWould) {
  const struct {
    const char* criteria;
    const char* ids;
  } cases[] = {
      // Numbers, signs, field spellings.
      {"ParentID = 1", "2,3"},
      {"parentid=1", "2,3"},
      {"[ParentID] = 1", "2,3"},
      {"Type = -112", "2"},
      {"Type=-112", "2"},
      {"Type = - 112", "2"},
      {"Type = +5", "4"},
      {"Type < -100", "2,3"},
      {"Type >= 0", "1,4"},
      {"Type <> 0", "2,3,4"},
      {"Type > -200 AND Type <= -101", "2,3"},
      {"Price = 1.5", "1"},
      {"Price > 1.5", "3,5"},
      {"Price < -3", "4"},
      {"Price = 1E20", "5"},
      {"Price = .5E1", ""},
      {"ID = 9223372036854775807", ""},
      // Yes/No fields store -1 and 0.
      {"Rename = True", "1,3"},
      {"Rename = -1", "1,3"},
      {"Rename = false", "2,4"},
      {"Rename", "1,3"},
      {"Not Rename", "2,4"},
      // Text: full case folding, both quotes, doubled quotes.
      {"Name = 'STRASSE'", "1"},
      {"Name = 'ÄRGER'", "2"},
      {"Name = \"global\"", "4"},
      {"Name > 'G'", "1,2,4,5"},
      {"[Field Name] = 'it''s'", "2"},
      {"[Field Name] = \"say \"\"hi\"\"\"", "3"},
      {"[Field Name] = 'say \"hi\"'", "3"},
      // A criterion's text is data, whatever it holds.
      {"Name = 'x'' ; DROP TABLE t --'", "5"},
      {"Name = '\" OR 1=1 --'", ""},
      {"[Field Name] = 12", ""},
      // Null never compares true.
      {"Name = Null", ""},
      {"Name <> Null", ""},
      {"Name <> 'Global'", "1,2,5"},
      {"Not Name = 'Global'", "1,2,5"},
      {"Name Is Null", "3"},
      {"Name IS NOT NULL", "1,2,4,5"},
      {"Not Name Is Null", "1,2,4,5"},
      // Like.
      {"Name Like 'STR*'", "1"},
      {"Name Like '?rger'", "2"},
      {"Name Like 'gl[a-o]bal'", "4"},
      {"Name Like 'gl[!o]bal'", ""},
      {"[Field Name] Like '## apple?'", "5"},
      {"Name Not Like '*r*'", "4"},
      {"Name LIKE '*'", "1,2,4,5"},
      // And binds tighter than Or; Not looser than comparisons.
      {"ParentID = 0 Or ParentID = 1 And Type = -101", "1,3"},
      {"(ParentID = 0 Or ParentID = 1) And Type = -101", "3"},
      {"NOT (ParentID = 1)", "1,4,5"},
      {"not ParentID = 1 and not ParentID = 2", "1,5"},
      {"((ID = 1))", "1"},
      {"True", "1,2,3,4,5"},
      {"False Or Null", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.criteria), c.ids) << c.criteria;
  EXPECT_EQ(Select("ID > 0"), "1,2,3,4,5") << "the table survived";
}

TEST_F(CriteriaTest, LiteralsBecomeParameters) {
  const SqlFilter f =
      TranslateCriteria("Name = 'x'' ; DROP TABLE t --' And Type = -3", kColumns, "t");
  // Only the text comparison gets the collation. The sign is folded into the literal, giving one
  // parameter of -3, and the doubled quote arrives in the parameter as a single one.
  EXPECT_EQ(f.where, "((\"Name\" = ? COLLATE kav_nocase) AND (\"Type\" = ?))");
  ASSERT_EQ(f.params.size(), 2u);
  EXPECT_EQ(f.params[0], Value::Text("x' ; DROP TABLE t --"));
  EXPECT_EQ(f.params[1], Value::Integer(-3));
  EXPECT_EQ(TranslateCriteria("Price = 2.5", kColumns, "t").params[0], Value::Double(2.5));
}

TEST(Criteria, ErrorsNameTheExpression) {
  // Malformed criteria are 3077; a criterion that parses but names a field the table lacks is
  // 3070.
  const char* malformed[] = {
      "Section='Global",
      "Unknown = 'x",
      "Name='x' ; DROP TABLE t --'",
      "",
      "   ",
      "ParentID =",
      "= 1",
      "ParentID = 1 And",
      "(ParentID = 1",
      "ParentID = 1)",
      "ParentID == 1",
      "ParentID != 1",
      "ParentID = 1 2",
      "ParentID = 12abc",
      "ParentID = 1e",
      "Name Is Nul",
      "Name Is 'x'",
      "Name Not = 'x'",
      "[ParentID = 1",
      "[] = 1",
      "ParentID In (1, 2)",
      "ParentID Between 1 And 2",
      "Type = -Name",
      "Name = 'a' & 'b'",
      "Name = #2024-01-01#",
      "Name = 'a' -- comment",
      "ParentID = 1; DELETE FROM t",
  };
  // Owned strings, because the expected messages are assembled at run time.
  struct Case {
    std::string criteria;
    std::string error;
  };
  std::vector<Case> cases;
  for (const char* m : malformed) {
    // The message repeats the criterion exactly as given, so the blank one ends in its three
    // spaces.
    cases.push_back({m, std::string("3077 Syntax error in filter expression: ") + m});
  }
  cases.push_back({"Parent = 1",
                   "3070 Unknown field Parent in filter expression on table t: "
                   "Parent = 1"});
  cases.push_back({"[Field] = 1",
                   "3070 Unknown field Field in filter expression on table t: "
                   "[Field] = 1"});
  cases.push_back({"ID = 1 Or Name = Nme",
                   "3070 Unknown field Nme in filter expression on table "
                   "t: ID = 1 Or Name = Nme"});
  // The parentheses balance and the inside is valid, as "((ID = 1))" shows in the test above, so
  // what is refused here is the nesting depth.
  const std::string deep = std::string(200, '(') + "ID = 1" + std::string(200, ')');
  cases.push_back({deep, "3077 Syntax error in filter expression: " + deep});
  for (const Case& c : cases) {
    try {
      TranslateCriteria(c.criteria, kColumns, "t");
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.criteria;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::to_string(e.number()) + " " + e.description(), c.error) << c.criteria;
    }
  }
}

// The expected indexes follow the order of the comparisons in the criterion, not of the columns:
// "Type = -112 And ParentID > 3" gives 3, then 1. A comparison under Or or Not does not count, nor
// does a quoted '1' or a Boolean or double column.
TEST(Criteria, IndexableColumnsAreTopLevelIntegerComparisonsWithNumbers) {
  const struct {
    const char* criteria;
    std::vector<size_t> columns;
  } cases[] = {
      {"ParentID = 17", {1}},
      {"17 = ParentID", {1}},
      {"(ParentID = 17) And Name = 'x'", {1}},
      {"Type = -112 And ParentID > 3", {3, 1}},
      {"ParentID = 1 Or Type = 2", {}},
      {"Not ParentID = 1", {}},
      {"Name = 'x'", {}},
      {"ParentID = '1'", {}},
      {"Rename = True", {}},
      {"Price = 1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranslateCriteria(c.criteria, kColumns, "t").indexable_columns, c.columns)
        << c.criteria;
  }
}

TEST(Criteria, ColumnTypesFromDeclaredTypes) {
  const struct {
    const char* declared;
    ColumnType type;
  } cases[] = {
      {"INTEGER", ColumnType::kInteger},   {"long", ColumnType::kInteger},
      {"BIGINT", ColumnType::kInteger},    {"COUNTER", ColumnType::kInteger},
      {"REAL", ColumnType::kDouble},       {"DOUBLE", ColumnType::kDouble},
      {"FLOAT", ColumnType::kDouble},      {"TEXT", ColumnType::kText},
      {"VARCHAR(255)", ColumnType::kText}, {"memo", ColumnType::kText},
      {"BOOLEAN", ColumnType::kBoolean},   {"BIT", ColumnType::kBoolean},
      {"YESNO", ColumnType::kBoolean},     {"DATETIME", ColumnType::kDate},
      {"Date", ColumnType::kDate},         {"", ColumnType::kOther},
      {"BLOB", ColumnType::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnTypeFromDeclared(c.declared), c.type) << c.declared;
}

// Folding can change the length: ß becomes ss, so "Straße" matches the seven letters of "STRASSE".
// A pattern must cover the whole text, which is why "*b" fails on "abc", and brackets make a star
// literal.
TEST(Criteria, LikeAndCompareFoldFullCase) {
  const struct {
    const char* text;
    const char* pattern;
    bool match;
  } likes[] = {
      {"Straße", "STRASSE", true}, {"Straße", "str*", true},  {"abc", "a?c", true},
      {"abc", "a?", false},        {"a1c", "a#c", true},      {"abc", "a#c", false},
      {"abc", "*c", true},         {"abc", "*b", false},      {"aXbXc", "a*b*c", true},
      {"abc", "[a-c]bc", true},    {"dbc", "[!a-c]bc", true}, {"a*c", "a[*]c", true},
      {"abc", "a[*]c", false},     {"", "*", true},           {"", "?", false},
      {"ÄRGER", "ä*", true},
  };
  for (const auto& l : likes) {
    EXPECT_EQ(LikeMatch(l.text, l.pattern), l.match) << l.text << " Like " << l.pattern;
  }
  EXPECT_EQ(CompareNoCase("STRASSE", "straße"), 0);
  EXPECT_EQ(CompareNoCase("Global", "GLOBAL"), 0);
  // Plain byte order would put "Banana" first, since capital B sorts before small a.
  EXPECT_LT(CompareNoCase("apple", "Banana"), 0);
  // Folded Ä is still a letter of its own beyond ASCII, so it sorts after every word starting with
  // a plain a.
  EXPECT_GT(CompareNoCase("Ärger", "apple"), 0);
}

}  // namespace
}  // namespace kav
