// The database engine's compact copy of one integer column of a table: its (value, rowid) pairs
// in order, for criteria "column = n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kav {

// It is true while the table's write count is the one it was made at; records deleted since are
// those marked in the table's deleted set.
struct ValueList {
  // A (value, rowid) pair in one word that sorts as the pair does: the value, offset to be
  // unsigned, in the upper half. A column or rowid beyond 32 bits gets no list.
  static std::optional<uint64_t> Key(int64_t value, int64_t rowid);
  static int64_t ValueOf(uint64_t key) { return static_cast<int64_t>(key >> 32) + INT32_MIN; }
  static int64_t RowidOf(uint64_t key) { return static_cast<int64_t>(key & 0xffffffffu); }

  // Sorts keys. `rowids_ascend` tells that they were read in rowid order (a table scan).
  static void Sort(std::vector<uint64_t>& keys, bool rowids_ascend);

  size_t column = 0;
  std::vector<uint64_t> keys;  // sorted
  int64_t table_writes = 0;
};

}  // namespace kav
