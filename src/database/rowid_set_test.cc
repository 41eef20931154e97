/*
 * Checks RowidSet against std::set and against scripted call sequences. The first test fills a set
 * from each row of a table, compares count, block use, order and membership with the model, then
 * clears it. The second replays mixed inserts, clears and lookups on one set, so that the block
 * remembered by a lookup carries over into the steps after it.
 */
#include "database/rowid_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

namespace kav {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct SetCase {
  const char* name;
  std::vector<int64_t> inserted;  // in this order, repeats included
  // Counts distinct values of rowid >> 9, which rounds down for negatives too: -1 and -512 share
  // block -1, while -513 and -1024 share block -2, so with 0 and 3 that case uses three.
  size_t blocks;                  // blocks of 512 rowids the set should use
};

TEST(RowidSetTest, HoldsEachRowidOnceAndListsThemInOrder) {
  const SetCase cases[] = {
      {"empty", {}, 0},
      {"one", {7}, 1},
      {"repeats count once", {7, 7, 3, 7, 3}, 1},
      {"descending within a block", {511, 256, 64, 63, 1, 0}, 1},
      {"both edges of a block boundary", {511, 512, 1023, 1024}, 3},
      {"every bit of one word", {64, 65, 66, 100, 126, 127}, 1},
      {"scattered over far blocks", {1000000, 5, 70000, 999999, 512 * 3}, 4},
      {"negative rowids", {-1, -512, -513, 0, -1024, 3}, 3},
      {"the extremes", {kMax, kMin, 0, kMax - 1, kMin + 1}, 3},
  };
  for (const SetCase& c : cases) {
    RowidSet set;
    for (int64_t rowid : c.inserted) set.Insert(rowid);
    const std::set<int64_t> expected(c.inserted.begin(), c.inserted.end());
    EXPECT_EQ(set.size(), expected.size()) << c.name;
    EXPECT_EQ(set.empty(), expected.empty()) << c.name;
    EXPECT_EQ(set.blocks(), c.blocks) << c.name;
    std::vector<int64_t> listed;
    set.ForEachInOrder([&](int64_t rowid) { listed.push_back(rowid); });
    // Comparing whole vectors catches a wrong order and a rowid listed twice as well as a missing
    // one.
    EXPECT_EQ(listed, std::vector<int64_t>(expected.begin(), expected.end())) << c.name;
    for (int64_t rowid : expected) {
      EXPECT_TRUE(set.Contains(rowid)) << c.name << ": " << rowid;
      // The neighbours are in the set only when inserted themselves.
      std::vector<int64_t> neighbours;
      // Stepping past either limit would overflow a signed integer, which is undefined; the
      // extremes case reaches both limits.
      if (rowid > kMin) neighbours.push_back(rowid - 1);
      if (rowid < kMax) neighbours.push_back(rowid + 1);
      for (int64_t near : neighbours) {
        EXPECT_EQ(set.Contains(near), expected.count(near) == 1) << c.name << ": " << near;
      }
    }
    set.Clear();
    EXPECT_TRUE(set.empty()) << c.name;
    EXPECT_EQ(set.blocks(), 0u) << c.name;
    // An empty set answers from its count alone, so whether Clear also drops the remembered block
    // shows only once the set is refilled, as in the sequences of the next test.
    for (int64_t rowid : expected) EXPECT_FALSE(set.Contains(rowid)) << c.name << ": " << rowid;
  }
}

// Contains remembers the block it looked up last; what Insert and Clear change afterwards must be
// seen all the same.
struct Step {
  enum Op { kInsert, kClear, kContains, kLacks } op;
  // Not read for kClear, where the cases put 0.
  int64_t rowid;
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(RowidSetTest, LookupsSeeInsertsAndClearsMadeAfterThem) {
  using S = Step;
  // In the first case 1000 (block 1) makes the set non-empty, so that the lookup of 5 goes on to
  // remember block 0 as absent; the insert of 5 must undo that.
  const SequenceCase cases[] = {
      {"a block looked up before it existed",
       {{S::kInsert, 1000}, {S::kLacks, 5}, {S::kInsert, 5}, {S::kContains, 5}}},
      {"another bit of the block looked up last",
       {{S::kInsert, 5}, {S::kLacks, 6}, {S::kInsert, 6}, {S::kContains, 6}, {S::kContains, 5}}},
      {"a new block after a lookup in an old one",
       {{S::kInsert, 5}, {S::kContains, 5}, {S::kInsert, 600}, {S::kContains, 600}}},
      {"cleared after a lookup, then filled again elsewhere",
       {{S::kInsert, 5},
        {S::kContains, 5},
        {S::kClear, 0},
        {S::kInsert, 9000},
        {S::kLacks, 5},
        {S::kContains, 9000}}},
      {"cleared and the same block made anew",
       {{S::kInsert, 5},
        {S::kContains, 5},
        {S::kClear, 0},
        {S::kInsert, 6},
        {S::kLacks, 5},
        {S::kContains, 6}}},
  };
  for (const SequenceCase& c : cases) {
    RowidSet set;
    int n = 0;
    for (const Step& step : c.steps) {
      ++n;
      switch (step.op) {
        case S::kInsert:
          set.Insert(step.rowid);
          break;
        case S::kClear:
          set.Clear();
          break;
        case S::kContains:
          EXPECT_TRUE(set.Contains(step.rowid)) << c.name << ", step " << n;
          break;
        case S::kLacks:
          EXPECT_FALSE(set.Contains(step.rowid)) << c.name << ", step " << n;
          break;
      }
    }
  }
}

}  // namespace
}  // namespace kav
