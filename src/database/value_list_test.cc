#include "database/value_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace kav {
namespace {

struct KeyCase {
  int64_t value;
  int64_t rowid;
  bool held;  // whether a list can hold the pair
};

TEST(ValueListTest, KeysHoldPairsWithin32BitsAndGiveThemBack) {
  const KeyCase cases[] = {
      {0, 0, true},
      {-1, 1, true},
      {17, 123456, true},
      {INT32_MIN, 0, true},
      {INT32_MAX, UINT32_MAX, true},
      {int64_t{INT32_MAX} + 1, 0, false},
      {int64_t{INT32_MIN} - 1, 0, false},
      {0, -1, false},
      {0, int64_t{UINT32_MAX} + 1, false},
      {INT64_MAX, 1, false},
      {INT64_MIN, 1, false},
  };
  for (const KeyCase& c : cases) {
    const std::optional<uint64_t> key = ValueList::Key(c.value, c.rowid);
    ASSERT_EQ(key.has_value(), c.held) << c.value << ", " << c.rowid;
    if (!key) continue;
    EXPECT_EQ(ValueList::ValueOf(*key), c.value) << c.value << ", " << c.rowid;
    EXPECT_EQ(ValueList::RowidOf(*key), c.rowid) << c.value << ", " << c.rowid;
  }
}

TEST(ValueListTest, KeysSortAsTheirPairs) {
  const std::pair<int64_t, int64_t> pairs[] = {
      {INT32_MIN, 0}, {INT32_MIN, UINT32_MAX}, {-2, 5},        {-1, 0}, {-1, 1}, {0, 0}, {0, 1},
      {1, 0},         {1, 4000000000},         {INT32_MAX, 0},
  };
  for (const auto& a : pairs) {
    for (const auto& b : pairs) {
      EXPECT_EQ(*ValueList::Key(a.first, a.second) < *ValueList::Key(b.first, b.second), a < b)
          << "(" << a.first << ", " << a.second << ") and (" << b.first << ", " << b.second << ")";
    }
  }
}

// Each case: how many rows a table scan hands over, the values' range, and whether they come in
// rowid order (a scan) or not.
struct SortCase {
  const char* name;
  size_t rows;
  int64_t low, high;  // values drawn from [low, high]
  bool rowids_ascend;
};

TEST(ValueListTest, SortOrdersKeysAsAComparisonSortDoes) {
  const SortCase cases[] = {
      {"a small table", 100, -5, 5, true},
      {"just below the radix sort", 4095, 0, 1000, true},
      {"one pass: values within 16 bits", 5000, 0, 100, true},
      {"the span just fits one pass", 5000, 10, 10 + 0xffff, true},
      {"the span just needs a second pass", 5000, 10, 10 + 0x10000, true},
      {"negative values", 5000, -70000, -3, true},
      {"the whole range of values", 20000, INT32_MIN, INT32_MAX, true},
      {"one value throughout", 5000, 42, 42, true},
      {"rowids out of order", 5000, 0, 100000, false},
  };
  for (const SortCase& c : cases) {
    std::mt19937_64 random(c.rows);
    std::uniform_int_distribution<int64_t> value(c.low, c.high);
    std::vector<int64_t> rowids(c.rows);
    for (size_t i = 0; i < c.rows; ++i) rowids[i] = static_cast<int64_t>(i * 3 + 1);
    if (!c.rowids_ascend) std::shuffle(rowids.begin(), rowids.end(), random);
    std::vector<uint64_t> keys;
    for (int64_t rowid : rowids) keys.push_back(*ValueList::Key(value(random), rowid));
    // Both ends of the range are in, so the sort sees the whole span.
    if (c.rows >= 2) {
      keys.front() = *ValueList::Key(c.low, ValueList::RowidOf(keys.front()));
      keys.back() = *ValueList::Key(c.high, ValueList::RowidOf(keys.back()));
    }
    std::vector<uint64_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    ValueList::Sort(keys, c.rowids_ascend);
    EXPECT_EQ(keys, expected) << c.name;
  }
}

}  // namespace
}  // namespace kav
