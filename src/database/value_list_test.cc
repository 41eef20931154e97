#include "database/value_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>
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

// The keys a scan of `rows` rows hands over: rowids 1, 1 + step, ... (shuffled unless they
// ascend), each with a value drawn from [low, high].
std::vector<uint64_t> ScannedKeys(size_t rows, int64_t step, int64_t low, int64_t high,
                                  bool rowids_ascend, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> value(low, high);
  std::vector<int64_t> rowids(rows);
  for (size_t i = 0; i < rows; ++i) rowids[i] = static_cast<int64_t>(i) * step + 1;
  if (!rowids_ascend) std::shuffle(rowids.begin(), rowids.end(), random);
  std::vector<uint64_t> keys;
  for (int64_t rowid : rowids) keys.push_back(*ValueList::Key(value(random), rowid));
  return keys;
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
    std::vector<uint64_t> keys = ScannedKeys(c.rows, 3, c.low, c.high, c.rowids_ascend, c.rows);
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

// Each case: how many keys, in runs of how many, from which values, read in rowid order or not.
struct ListCase {
  const char* name;
  size_t rows;
  size_t run_keys;
  int64_t low, high;
  bool rowids_ascend;
};

// Made from the keys in the order given, the list holds them sorted, in memory or in its private
// file, and finds what a search of the sorted keys finds.
TEST(ValueListTest, ListsInMemoryAndOnDiskHoldAndFindTheSortedKeys) {
  constexpr size_t kBlock = ValueList::kBlockKeys;
  const ListCase cases[] = {
      {"empty", 0, 64, 0, 10, true},
      {"one run, kept in memory", 1000, 1000, -50, 50, true},
      {"just over one run", 1001, 1000, -50, 50, true},
      {"runs of one key", 300, 1, 0, 5, false},
      {"a block exactly", kBlock, kBlock / 2, 0, 3, true},
      {"blocks and a part", 5 * kBlock + 7, 700, -3, 3, true},
      {"many runs, more blocks than the cache", 100 * kBlock + 1, 4999, 0, 60000, true},
      {"many runs, rowids out of order", 20 * kBlock, 2048, -100000, 100000, false},
      {"one value throughout", 3 * kBlock + 5, 333, 7, 7, true},
  };
  for (const ListCase& c : cases) {
    const std::vector<uint64_t> keys =
        ScannedKeys(c.rows, 2, c.low, c.high, c.rowids_ascend, c.rows + c.run_keys);

    ValueList list(c.run_keys);
    list.Reserve(c.rows);
    for (uint64_t key : keys) ASSERT_TRUE(list.Add(key)) << c.name;
    ASSERT_TRUE(list.Finish()) << c.name;
    EXPECT_EQ(list.on_disk(), c.rows > c.run_keys) << c.name;
    ValueList moved = std::move(list);  // as the recordset keeps it

    std::vector<uint64_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(moved.size(), sorted.size()) << c.name;
    // Read in order, then backwards and by strides, so that blocks leave the cache and return.
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(moved.At(i), sorted[i]) << c.name << i;
    for (size_t i = sorted.size(); i-- > 0;) ASSERT_EQ(moved.At(i), sorted[i]) << c.name << i;
    for (size_t i = 0; i < sorted.size(); i += 97) ASSERT_EQ(moved.At(i), sorted[i]) << c.name;

    // Keys held, their neighbours, and values beyond both ends.
    std::vector<uint64_t> probes = {0, ~uint64_t{0}, *ValueList::Key(c.low - 1, 0),
                                    *ValueList::Key(c.high + 1, 0)};
    for (size_t i = 0; i < sorted.size(); i += std::max<size_t>(1, sorted.size() / 300)) {
      probes.insert(probes.end(), {sorted[i], sorted[i] + 1, sorted[i] - 1});
    }
    for (uint64_t probe : probes) {
      const size_t expected = static_cast<size_t>(
          std::lower_bound(sorted.begin(), sorted.end(), probe) - sorted.begin());
      EXPECT_EQ(moved.LowerBound(probe), expected) << c.name << ": " << probe;
    }
  }
}

// Runs sorted elsewhere, handed over in any order (parts of a table read at once end in any
// order), make the list that adding their keys one by one makes; an empty run adds nothing.
TEST(ValueListTest, SortedRunsHandedOverMakeTheListOfTheirKeys) {
  const std::vector<uint64_t> keys =
      ScannedKeys(9 * ValueList::kBlockKeys + 3, 3, -40, 40, true, 7);
  std::vector<std::vector<uint64_t>> runs(4);
  for (size_t i = 0; i < keys.size(); ++i) runs[i * runs.size() / keys.size()].push_back(keys[i]);
  for (auto& run : runs) std::sort(run.begin(), run.end());
  ValueList list;
  for (size_t r : {size_t{2}, size_t{0}, size_t{3}, size_t{1}})
    ASSERT_TRUE(list.AddSortedRun(runs[r]));
  ASSERT_TRUE(list.AddSortedRun({}));
  ASSERT_TRUE(list.Finish());
  std::vector<uint64_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(list.size(), sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(list.At(i), sorted[i]) << i;
  EXPECT_EQ(list.LowerBound(sorted[500]), 500u);
}

// The long work of making a list goes to the runner it was given, which here runs it on another
// thread as a busy pump does: each run's sort while keys come in, and the finish of a long list;
// a short list is made in place. The list is the same either way.
TEST(ValueListTest, LongWorkRunsWhereItIsHandedAndMakesTheSameList) {
  struct AsideCase {
    const char* name;
    size_t rows;
    size_t asides;  // runs sorted while adding, and the finish
  };
  const AsideCase cases[] = {
      {"short: made in place", 1500, 0},
      {"one run, finished aside", 2500, 1},
      {"runs sorted aside, then finished aside", 4500, 4 + 1},
  };
  for (const AsideCase& c : cases) {
    const std::vector<uint64_t> keys = ScannedKeys(c.rows, 1, -20, 20, true, c.rows);
    ValueList list(c.rows > 3000 ? 1000 : 3000);
    size_t asides = 0;
    const std::thread::id caller = std::this_thread::get_id();
    list.RunLongWorkWith(
        [&](const std::function<void()>& work) {
          ++asides;
          std::thread worker([&] {
            EXPECT_NE(std::this_thread::get_id(), caller);
            work();
          });
          worker.join();
        },
        2000);
    for (uint64_t key : keys) ASSERT_TRUE(list.Add(key)) << c.name;
    ASSERT_TRUE(list.Finish()) << c.name;
    EXPECT_EQ(asides, c.asides) << c.name;
    std::vector<uint64_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(list.size(), sorted.size()) << c.name;
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(list.At(i), sorted[i]) << c.name << i;
  }
}

}  // namespace
}  // namespace kav
