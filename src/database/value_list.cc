#include "database/value_list.h"

#include <algorithm>
#include <utility>

namespace kav {

std::optional<uint64_t> ValueList::Key(int64_t value, int64_t rowid) {
  if (value < INT32_MIN || value > INT32_MAX || rowid < 0 || rowid > UINT32_MAX) {
    return std::nullopt;
  }
  return (static_cast<uint64_t>(value - INT32_MIN) << 32) | static_cast<uint64_t>(rowid);
}

// Keys read in rowid order need only a stable sort by value: a radix sort over the values' span,
// 16 bits a pass.
void ValueList::Sort(std::vector<uint64_t>& keys, bool rowids_ascend) {
  if (!rowids_ascend || keys.size() < 4096) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
  const uint64_t base = *low >> 32;
  const uint64_t span = (*high >> 32) - base;
  std::vector<uint64_t> buffer(keys.size());
  std::vector<size_t> starts(size_t{1} << 16);
  for (int shift = 0; shift == 0 || (span >> shift) != 0; shift += 16) {
    auto digit = [&](uint64_t key) { return ((key >> 32) - base) >> shift & 0xffff; };
    std::fill(starts.begin(), starts.end(), 0);
    for (uint64_t key : keys) ++starts[digit(key)];
    size_t next = 0;
    for (size_t& start : starts) next += std::exchange(start, next);
    for (uint64_t key : keys) buffer[starts[digit(key)]++] = key;
    keys.swap(buffer);
  }
}

}  // namespace kav
