/*
 * Converts a database Value to text or to an integer in the manner of Visual Basic, and sorts
 * error numbers into data conditions and others. Both conversions switch on kind_, which tells
 * whether integer_, real_ or text_ holds the content; Booleans use integer_ and dates text_. Null
 * and content that does not convert raise a runtime error that names its subject.
 */
#include "database/database.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "database/sqlite_engine.h"
#include "runtime/error.h"

namespace kav {
namespace {

constexpr int kOverflow = 6;

// The caller's name for the value wins over the origin the value carries; when both are empty,
// WithSubject leaves out the colon too.
std::string Subject(std::string_view what, const std::string& origin) {
  return std::string(what.empty() ? std::string_view(origin) : what);
}

std::string WithSubject(std::string_view meaning, const std::string& subject) {
  std::string out(meaning);
  if (!subject.empty()) out += ": " + subject;
  return out;
}

// A double as Visual Basic shows it, digits chosen as the shortest that read back the same:
// plain decimals for magnitudes from 1E-05 below 1E+15, else mantissa and signed exponent of at
// least two digits ("1.5E+20", "2E-07").
std::string FormatDouble(double d) {
  // This also catches negative zero, which would come out as "-0" below.
  if (d == 0) return "0";
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci looks like "-1.2345e+05".
  const size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::atoi(sci.c_str() + e + 1);
  std::string sign;
  if (mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  // Without its point, the mantissa is a digit string whose point belongs after the first digit,
  // shifted by `exponent`: "-1.2345e+05" gives sign "-", digits "12345" and exponent 5.
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  if (exponent >= 15 || exponent < -5) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    std::string exp = std::to_string(std::abs(exponent));
    if (exp.size() < 2) exp = "0" + exp;
    return out + (exponent < 0 ? "E-" : "E+") + exp;
  }
  // 2e-05 has exponent -5, so four zeros go between the point and the digit: "0.00002".
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  // Exponent 5 means six integer digits, so "12345" is padded to "123450"; with exponent 2 it is
  // cut after three, giving "123.45".
  const auto int_digits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= int_digits)
    return sign + digits + std::string(int_digits - digits.size(), '0');
  return sign + digits.substr(0, int_digits) + "." + digits.substr(int_digits);
}

int64_t RoundToInteger(double d, const std::string& subject) {
  const double r = std::nearbyint(d);  // the default rounding mode rounds half to even, as CLng
  // The negated form also catches NaN, which fails both comparisons. The upper bound is exclusive
  // because 2^63 is a double but no int64_t, and casting it would be undefined.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
    Raise(kOverflow, WithSubject("Overflow", subject));
  }
  return static_cast<int64_t>(r);
}

}  // namespace

std::string Value::AsText(std::string_view what) const {
  switch (kind_) {
    case Kind::kNull:
      Raise(err::kInvalidUseOfNull, WithSubject("Invalid use of Null", Subject(what, origin_)));
    case Kind::kInteger:
      return std::to_string(integer_);
    case Kind::kDouble:
      return FormatDouble(real_);
    case Kind::kBoolean:
      return integer_ != 0 ? "True" : "False";
    case Kind::kText:
    case Kind::kDate:
      return text_;
  }
  return text_;
}

int64_t Value::AsInteger(std::string_view what) const {
  switch (kind_) {
    case Kind::kNull:
      Raise(err::kInvalidUseOfNull, WithSubject("Invalid use of Null", Subject(what, origin_)));
    case Kind::kInteger:
    case Kind::kBoolean:
      return integer_;
    case Kind::kDouble:
      return RoundToInteger(real_, Subject(what, origin_));
    case Kind::kText: {
      std::string_view t = text_;
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      // from_chars accepts a minus sign but no plus.
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      int64_t i = 0;
      auto ri = std::from_chars(t.data(), t.data() + t.size(), i);
      // The whole text must be consumed, so "12abc" is no integer. "2.5" stops at the point and
      // goes on to the double parse, which rounds it to 2.
      if (!t.empty() && ri.ec == std::errc() && ri.ptr == t.data() + t.size()) return i;
      double d = 0;
      // Digits too large for int64_t also get here, and so end as an overflow rather than a type
      // mismatch.
      auto rd = std::from_chars(t.data(), t.data() + t.size(), d);
      if (!t.empty() && rd.ec == std::errc() && rd.ptr == t.data() + t.size()) {
        return RoundToInteger(d, Subject(what, origin_));
      }
      break;
    }
    case Kind::kDate:
      break;
  }
  Raise(err::kTypeMismatch, WithSubject("Type mismatch", Subject(what, origin_)));
}

bool IsDataCondition(int error_number) {
  switch (error_number) {
    case err::kTypeMismatch:
    case err::kInvalidUseOfNull:
    case err::kNoCurrentRecord:
    case err::kDuplicateValue:
    case err::kFilterSyntax:
    case err::kUnknownFilterField:
    case err::kTableNotFound:
    case err::kRecordDeleted:
    case err::kItemNotFound:
    case err::kRequiredField:
    case err::kValidationRule:
      return true;
    default:
      return false;
  }
}

}  // namespace kav
