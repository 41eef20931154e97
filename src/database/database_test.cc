#include "database/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/error.h"

namespace kav {
namespace {

std::string Describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "Null";
    case Value::Kind::kInteger:
      return "Integer " + std::to_string(v.integer());
    case Value::Kind::kDouble:
      return "Double " + std::to_string(v.real());
    case Value::Kind::kBoolean:
      return "Boolean " + std::to_string(v.integer());
    case Value::Kind::kText:
      return "Text " + v.text();
    case Value::Kind::kDate:
      return "Date " + v.text();
  }
  return "?";
}

// Matches a call that raises `number` with exactly `description`.
::testing::Matcher<std::function<void()>> Raises(int number, const std::string& description) {
  using ::testing::AllOf;
  using ::testing::Property;
  return ::testing::Throws<RuntimeError>(AllOf(Property(&RuntimeError::number, number),
                                               Property(&RuntimeError::description, description)));
}

TEST(Value, AsTextConvertsAsVisualBasicDoes) {
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value::Integer(42), "42"},
      {Value::Integer(-7), "-7"},
      {Value::Integer(0), "0"},
      {Value::Double(1.5), "1.5"},
      {Value::Double(-0.5), "-0.5"},
      {Value::Double(0.1), "0.1"},
      {Value::Double(2), "2"},
      {Value::Double(1234567.25), "1234567.25"},
      {Value::Double(123456789012345.0), "123456789012345"},
      {Value::Double(1e15), "1E+15"},
      {Value::Double(1.5e20), "1.5E+20"},
      {Value::Double(0.00001), "0.00001"},
      {Value::Double(2e-7), "2E-07"},
      {Value::Double(-1.25e-300), "-1.25E-300"},
      {Value::Boolean(true), "True"},
      {Value::Boolean(false), "False"},
      {Value::Text(""), ""},
      {Value::Text("Straße"), "Straße"},
      {Value::Date("2024-03-01 12:30:00"), "2024-03-01 12:30:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsText(), c.text) << Describe(c.value);
}

TEST(Value, AsIntegerRoundsHalfToEvenAndRejectsNonNumbers) {
  const struct {
    Value value;
    int64_t number;
  } cases[] = {
      {Value::Integer(-112), -112}, {Value::Boolean(true), -1}, {Value::Boolean(false), 0},
      {Value::Double(2.5), 2},      {Value::Double(3.5), 4},    {Value::Double(-2.5), -2},
      {Value::Text("12"), 12},      {Value::Text(" 7 "), 7},    {Value::Text("+3"), 3},
      {Value::Text("-4"), -4},      {Value::Text("2.5"), 2},    {Value::Text("1e3"), 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsInteger(), c.number) << Describe(c.value);

  const struct {
    Value value;
    int number;
    const char* description;
  } errors[] = {
      {Value::Text("abc"), 13, "Type mismatch: field X"},
      {Value::Text(""), 13, "Type mismatch: field X"},
      {Value::Text("12 apples"), 13, "Type mismatch: field X"},
      {Value::Date("2024-03-01 00:00:00"), 13, "Type mismatch: field X"},
      {Value::Double(1e300), 6, "Overflow: field X"},
      {Value::Text("99999999999999999999"), 6, "Overflow: field X"},
      {Value::Null(), 94, "Invalid use of Null: field X"},
  };
  for (const auto& e : errors) {
    EXPECT_THAT([&] { e.value.AsInteger("field X"); }, Raises(e.number, e.description))
        << Describe(e.value);
  }
}

TEST(Value, NullNamesWhereItCameFrom) {
  Value v = Value::Null();
  EXPECT_THAT([&] { v.AsText(); }, Raises(94, "Invalid use of Null"));
  v.set_origin("field Value of table TcfgSystem");
  EXPECT_THAT([&] { v.AsText(); },
              Raises(94, "Invalid use of Null: field Value of table TcfgSystem"));
  EXPECT_THAT([&] { v.AsText("Entry"); }, Raises(94, "Invalid use of Null: Entry"));
  EXPECT_EQ(v, Value::Null()) << "the origin is no part of the value";
}

}  // namespace
}  // namespace kav
