#include "database/jet_criteria.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "locale/code_page.h"
#include "runtime/error.h"

namespace kav {
namespace {

enum class Tok { kEnd, kField, kNumber, kString, kOp, kLParen, kRParen, kWord };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // field name, string content, operator, number or keyword as written
};

bool IsWordStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsWordChar(unsigned char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Operands as the parser builds them: their SQL and what they are, so that comparisons know
// whether text is involved and which columns an index would serve.
struct Operand {
  enum Kind { kColumn, kNumber, kString, kConstant, kExpression };
  Kind kind = kExpression;
  std::string sql;
  ColumnType column_type = ColumnType::kOther;
  size_t column = 0;
  std::vector<size_t> indexable;
  std::optional<SqlFilter::ColumnEquals> equals;  // the whole operand is "column = integer"
  std::optional<int64_t> integer;                 // an integer literal's value
};

class Translator {
 public:
  Translator(std::string_view criteria, const std::vector<ColumnInfo>& columns,
             std::string_view table)
      : src_(criteria), columns_(columns), table_(table) {}

  SqlFilter Run() {
    Advance();
    Operand e = ParseOr();
    if (tok_.kind != Tok::kEnd) Fail();
    // Names are checked once the whole expression has parsed: a malformed criterion is a
    // syntax error whatever names it holds.
    if (unknown_field_) {
      Raise(err::kUnknownFilterField, "Unknown field " + *unknown_field_ +
                                          " in filter expression on table " + std::string(table_) +
                                          ": " + std::string(src_));
    }
    SqlFilter out;
    out.where = std::move(e.sql);
    out.params = std::move(params_);
    out.indexable_columns = std::move(e.indexable);
    out.equals = e.equals;
    return out;
  }

 private:
  static constexpr int kMaxDepth = 64;

  [[noreturn]] void Fail() {
    Raise(err::kFilterSyntax, "Syntax error in filter expression: " + std::string(src_));
  }

  bool IsWord(std::string_view w) const {
    return tok_.kind == Tok::kWord && EqualsAsciiNoCase(tok_.text, w);
  }

  void Advance() {
    while (pos_ < src_.size() &&
           (src_[pos_] == ' ' || src_[pos_] == '\t' || src_[pos_] == '\r' || src_[pos_] == '\n')) {
      ++pos_;
    }
    tok_ = Token{};
    if (pos_ >= src_.size()) return;
    const char c = src_[pos_];
    if (c == '[') {
      size_t close = src_.find(']', pos_ + 1);
      if (close == std::string_view::npos || close == pos_ + 1) Fail();
      tok_ = {Tok::kField, std::string(src_.substr(pos_ + 1, close - pos_ - 1))};
      pos_ = close + 1;
    } else if (c == '\'' || c == '"') {
      std::string text;
      size_t i = pos_ + 1;
      for (;;) {
        if (i >= src_.size()) Fail();
        if (src_[i] == c) {
          if (i + 1 < src_.size() && src_[i + 1] == c) {
            text.push_back(c);
            i += 2;
            continue;
          }
          break;
        }
        text.push_back(src_[i++]);
      }
      tok_ = {Tok::kString, std::move(text)};
      pos_ = i + 1;
    } else if (IsDigit(c) || (c == '.' && pos_ + 1 < src_.size() && IsDigit(src_[pos_ + 1]))) {
      size_t i = pos_;
      while (i < src_.size() && IsDigit(src_[i])) ++i;
      if (i < src_.size() && src_[i] == '.') {
        ++i;
        while (i < src_.size() && IsDigit(src_[i])) ++i;
      }
      if (i < src_.size() && (src_[i] == 'e' || src_[i] == 'E')) {
        size_t j = i + 1;
        if (j < src_.size() && (src_[j] == '+' || src_[j] == '-')) ++j;
        if (j >= src_.size() || !IsDigit(src_[j])) Fail();
        while (j < src_.size() && IsDigit(src_[j])) ++j;
        i = j;
      }
      if (i < src_.size() && IsWordChar(static_cast<unsigned char>(src_[i]))) Fail();
      tok_ = {Tok::kNumber, std::string(src_.substr(pos_, i - pos_))};
      pos_ = i;
    } else if (IsWordStart(static_cast<unsigned char>(c))) {
      size_t i = pos_;
      while (i < src_.size() && IsWordChar(static_cast<unsigned char>(src_[i]))) ++i;
      std::string word(src_.substr(pos_, i - pos_));
      pos_ = i;
      static constexpr std::string_view kKeywords[] = {"and", "or",   "not",  "like",
                                                       "is",  "null", "true", "false"};
      bool keyword = false;
      for (std::string_view k : kKeywords) keyword = keyword || EqualsAsciiNoCase(word, k);
      tok_ = {keyword ? Tok::kWord : Tok::kField, std::move(word)};
    } else if (c == '(' || c == ')') {
      tok_ = {c == '(' ? Tok::kLParen : Tok::kRParen, std::string(1, c)};
      ++pos_;
    } else if (c == '=' || c == '<' || c == '>' || c == '-' || c == '+') {
      std::string op(1, c);
      if (pos_ + 1 < src_.size()) {
        const char d = src_[pos_ + 1];
        if ((c == '<' && (d == '>' || d == '=')) || (c == '>' && d == '=')) op.push_back(d);
      }
      tok_ = {Tok::kOp, op};
      pos_ += op.size();
    } else {
      Fail();
    }
  }

  std::string Param(Value v) {
    params_.push_back(std::move(v));
    return "?";
  }

  Operand ParseOr() {
    Operand left = ParseAnd();
    if (!IsWord("or")) return left;
    std::string sql = "(" + left.sql;
    while (IsWord("or")) {
      Advance();
      sql += " OR " + ParseAnd().sql;
    }
    Operand out;
    out.sql = sql + ")";
    return out;
  }

  Operand ParseAnd() {
    Operand left = ParseNot();
    if (!IsWord("and")) return left;
    Operand out;
    out.indexable = left.indexable;
    std::string sql = "(" + left.sql;
    while (IsWord("and")) {
      Advance();
      Operand right = ParseNot();
      sql += " AND " + right.sql;
      out.indexable.insert(out.indexable.end(), right.indexable.begin(), right.indexable.end());
    }
    out.sql = sql + ")";
    return out;
  }

  Operand ParseNot() {
    if (!IsWord("not")) return ParseCompare();
    Advance();
    Enter();
    Operand inner = ParseNot();
    --depth_;
    Operand out;
    out.sql = "(NOT " + inner.sql + ")";
    return out;
  }

  void Enter() {
    if (++depth_ > kMaxDepth) Fail();
  }

  static bool InvolvesText(const Operand& o) {
    if (o.kind == Operand::kString) return true;
    if (o.kind != Operand::kColumn) return false;
    return o.column_type == ColumnType::kText || o.column_type == ColumnType::kDate ||
           o.column_type == ColumnType::kOther;
  }

  static bool IsIntegerColumn(const Operand& o) {
    return o.kind == Operand::kColumn && o.column_type == ColumnType::kInteger;
  }

  Operand ParseCompare() {
    Operand left = ParseOperand();
    Operand out;
    if (tok_.kind == Tok::kOp && tok_.text != "-" && tok_.text != "+") {
      const std::string op = tok_.text;
      Advance();
      Operand right = ParseOperand();
      out.sql = "(" + left.sql + " " + op + " " + right.sql;
      if (InvolvesText(left) || InvolvesText(right))
        out.sql += std::string(" COLLATE ") + kCollation;
      out.sql += ")";
      if (IsIntegerColumn(left) && right.kind == Operand::kNumber) out.indexable = {left.column};
      if (IsIntegerColumn(right) && left.kind == Operand::kNumber) out.indexable = {right.column};
      if (op == "=" && IsIntegerColumn(left) && right.integer) {
        out.equals = SqlFilter::ColumnEquals{left.column, *right.integer};
      }
      if (op == "=" && IsIntegerColumn(right) && left.integer) {
        out.equals = SqlFilter::ColumnEquals{right.column, *left.integer};
      }
      return out;
    }
    if (IsWord("like") || IsWord("not")) {
      const bool negated = IsWord("not");
      Advance();
      if (negated) {
        if (!IsWord("like")) Fail();
        Advance();
      }
      Operand pattern = ParseOperand();
      out.sql = std::string(negated ? "(NOT " : "(") + kLikeFunction + "(" + left.sql + ", " +
                pattern.sql + "))";
      return out;
    }
    if (IsWord("is")) {
      Advance();
      bool negated = false;
      if (IsWord("not")) {
        negated = true;
        Advance();
      }
      if (!IsWord("null")) Fail();
      Advance();
      out.sql = "(" + left.sql + (negated ? " IS NOT NULL)" : " IS NULL)");
      return out;
    }
    return left;
  }

  Operand ParseOperand() {
    Operand out;
    switch (tok_.kind) {
      case Tok::kField: {
        std::optional<size_t> column = LookUpColumn(tok_.text);
        if (!column) {
          if (!unknown_field_) unknown_field_ = tok_.text;
          out.sql = "NULL";
          Advance();
          return out;
        }
        out.kind = Operand::kColumn;
        out.column = *column;
        out.column_type = columns_[out.column].type;
        out.sql = QuoteIdentifier(columns_[out.column].name);
        Advance();
        return out;
      }
      case Tok::kString:
        out.kind = Operand::kString;
        out.sql = Param(Value::Text(tok_.text));
        Advance();
        return out;
      case Tok::kNumber:
        return Number(false);
      case Tok::kOp:
        if (tok_.text == "-" || tok_.text == "+") {
          const bool negative = tok_.text == "-";
          Advance();
          if (tok_.kind != Tok::kNumber) Fail();
          return Number(negative);
        }
        Fail();
      case Tok::kWord:
        if (IsWord("true") || IsWord("false")) {
          out.kind = Operand::kConstant;
          out.sql = IsWord("true") ? "-1" : "0";
          Advance();
          return out;
        }
        if (IsWord("null")) {
          out.kind = Operand::kConstant;
          out.sql = "NULL";
          Advance();
          return out;
        }
        Fail();
      case Tok::kLParen: {
        Advance();
        Enter();
        Operand inner = ParseOr();
        --depth_;
        if (tok_.kind != Tok::kRParen) Fail();
        Advance();
        if (inner.kind != Operand::kExpression) return inner;
        out.sql = "(" + inner.sql + ")";
        out.indexable = std::move(inner.indexable);
        out.equals = inner.equals;
        return out;
      }
      default:
        Fail();
    }
  }

  // The number token, signed; it becomes a parameter.
  Operand Number(bool negative) {
    Operand out;
    out.kind = Operand::kNumber;
    Value v = NumberValue(tok_.text, negative);
    if (v.kind() == Value::Kind::kInteger) out.integer = v.integer();
    out.sql = Param(std::move(v));
    Advance();
    return out;
  }

  Value NumberValue(const std::string& text, bool negative) {
    const std::string signed_text = negative ? "-" + text : text;
    if (text.find_first_of(".eE") == std::string::npos) {
      int64_t v = 0;
      auto [p, ec] =
          std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
      if (ec == std::errc() && p == signed_text.data() + signed_text.size())
        return Value::Integer(v);
    }
    return Value::Double(std::strtod(signed_text.c_str(), nullptr));
  }

  std::optional<size_t> LookUpColumn(const std::string& name) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (EqualsAsciiNoCase(columns_[i].name, name)) return i;
    }
    if (!IsAscii(name)) {
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (EqualsNoCase(columns_[i].name, name)) return i;
      }
    }
    return std::nullopt;
  }

  std::string_view src_;
  const std::vector<ColumnInfo>& columns_;
  std::string_view table_;
  size_t pos_ = 0;
  int depth_ = 0;
  Token tok_;
  std::vector<Value> params_;
  std::optional<std::string> unknown_field_;
};

bool MatchClass(const std::u32string& p, size_t& i, char32_t c) {
  // p[i] is just past '['. Leaves i past the closing ']'.
  bool negate = false;
  if (i < p.size() && p[i] == U'!') {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < p.size() && (p[i] != U']' || first)) {
    char32_t lo = p[i++];
    char32_t hi = lo;
    if (i + 1 < p.size() && p[i] == U'-' && p[i + 1] != U']') {
      hi = p[i + 1];
      i += 2;
    }
    if (c >= lo && c <= hi) matched = true;
    first = false;
  }
  if (i < p.size()) ++i;  // the ']'
  return matched != negate;
}

// Matches one pattern element at p[i] against c; advances i past it.
bool MatchOne(const std::u32string& p, size_t& i, char32_t c) {
  const char32_t e = p[i++];
  if (e == U'?') return true;
  if (e == U'#') return c >= U'0' && c <= U'9';
  if (e == U'[') return MatchClass(p, i, c);
  return e == c;
}

}  // namespace

ColumnType ColumnTypeFromDeclared(std::string_view declared) {
  static constexpr std::string_view kBoolean[] = {"BOOL", "BIT", "YESNO", "LOGICAL"};
  static constexpr std::string_view kDate[] = {"DATE", "TIME"};
  static constexpr std::string_view kInteger[] = {"INT", "LONG", "COUNTER", "AUTOINCREMENT",
                                                  "BYTE"};
  static constexpr std::string_view kDouble[] = {"REAL",    "DOUB",     "FLOA",   "NUMERIC",
                                                 "DECIMAL", "CURRENCY", "SINGLE", "MONEY"};
  static constexpr std::string_view kText[] = {"CHAR", "TEXT", "MEMO", "CLOB", "STRING"};
  auto any = [&](const auto& list) {
    for (std::string_view w : list) {
      if (ContainsAsciiNoCase(declared, w)) return true;
    }
    return false;
  };
  if (any(kBoolean)) return ColumnType::kBoolean;
  if (any(kDate)) return ColumnType::kDate;
  if (any(kInteger)) return ColumnType::kInteger;
  if (any(kDouble)) return ColumnType::kDouble;
  if (any(kText)) return ColumnType::kText;
  return ColumnType::kOther;
}

SqlFilter TranslateCriteria(std::string_view criteria, const std::vector<ColumnInfo>& columns,
                            std::string_view table) {
  return Translator(criteria, columns, table).Run();
}

bool LikeMatch(std::string_view text, std::string_view pattern) {
  const std::u32string t = FoldCaseToCodePoints(text);
  const std::u32string p = FoldCaseToCodePoints(pattern);
  // Greedy matching with one backtrack point per '*': the last star's position in both strings.
  size_t ti = 0, pi = 0;
  std::optional<size_t> star_p, star_t;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star_p = ++pi;
      star_t = ti;
      continue;
    }
    if (pi < p.size()) {
      size_t next = pi;
      if (MatchOne(p, next, t[ti])) {
        pi = next;
        ++ti;
        continue;
      }
    }
    if (!star_p) return false;
    pi = *star_p;
    ti = ++*star_t;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace kav
