// The database engine's compact copy of one integer column of a table: its (value, rowid) pairs
// in order, for criteria "column = n".
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kav {

// It is true while the table's write count is the one it was made at; records deleted since are
// those marked in the table's deleted set.
//
// A list of up to `run_keys` pairs is held in memory. A longer one is gathered that many at a
// time, each run sorted and written to an unnamed private file, and the runs are merged into a
// second one; it is then read a block at a time through a small cache, with the first key of
// each block in memory. So its memory stays bounded whatever the table's size (the first keys
// take 1/kBlockKeys of what the whole list would).
class ValueList {
 public:
  // A (value, rowid) pair in one word that sorts as the pair does: the value, offset to be
  // unsigned, in the upper half. A column or rowid beyond 32 bits gets no list.
  static std::optional<uint64_t> Key(int64_t value, int64_t rowid) {
    if (value < INT32_MIN || value > INT32_MAX || rowid < 0 || rowid > UINT32_MAX) {
      return std::nullopt;
    }
    return (static_cast<uint64_t>(value - INT32_MIN) << 32) | static_cast<uint64_t>(rowid);
  }
  static int64_t ValueOf(uint64_t key) { return static_cast<int64_t>(key >> 32) + INT32_MIN; }
  static int64_t RowidOf(uint64_t key) { return static_cast<int64_t>(key & 0xffffffffu); }

  // Sorts keys. `rowids_ascend` tells that they were read in rowid order (a table scan).
  static void Sort(std::vector<uint64_t>& keys, bool rowids_ascend);

  static constexpr size_t kRunKeys = size_t{1} << 19;  // 4 MB, and as much to sort them
  static constexpr size_t kBlockKeys = 512;            // 4 KB read at a time

  explicit ValueList(size_t run_keys = kRunKeys);
  ~ValueList();
  ValueList(ValueList&& other) noexcept;
  ValueList& operator=(ValueList&& other) noexcept;
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;

  // Making the list: the keys as read (each pair once), then Finish. False when a private file
  // cannot be made, written or read; the list is then of no use. Add may throw bad_alloc.
  bool Add(uint64_t key);
  bool Finish();
  // Making the list from runs sorted elsewhere instead (each pair once over all runs; the
  // caller hands them over one at a time): each run goes to the private file as it comes, and
  // Finish merges them. False when the file cannot be made or written.
  bool AddSortedRun(const std::vector<uint64_t>& run);
  // Long work of the making (each run's sort, and a Finish of `aside_keys` keys or more) is
  // handed to `aside`, which runs it and returns when it is done: a busy pump runs it on its
  // worker thread while the window takes its events. The work touches this list alone.
  using Aside = std::function<void(const std::function<void()>& work)>;
  void RunLongWorkWith(Aside aside, size_t aside_keys) {
    aside_ = std::move(aside);
    aside_keys_ = aside_keys;
  }
  // Room for `n` keys (or a run's worth, if fewer), before they are added.
  void Reserve(size_t n) { keys_.reserve(std::min(n, run_keys_)); }

  // Whether the list lies in a private file rather than in memory.
  bool on_disk() const { return fd_ >= 0; }
  size_t size() const { return size_; }

  // The first position whose key is not less than `key` (size() when none), and the key at a
  // position below size(). Nullopt when the private file cannot be read.
  std::optional<size_t> LowerBound(uint64_t key);
  std::optional<uint64_t> At(size_t i) {
    if (fd_ < 0) return keys_[i];
    if (i / kBlockKeys == last_block_) return (*last_keys_)[i % kBlockKeys];
    return AtOnDisk(i);
  }

  size_t column = 0;
  int64_t table_writes = 0;

 private:
  static constexpr size_t kCacheBlocks = 64;
  struct CachedBlock {
    size_t index = SIZE_MAX;
    std::vector<uint64_t> keys;
  };

  bool FlushRun(bool aside);
  bool WriteRun(const std::vector<uint64_t>& run);
  bool FinishHere();
  bool Merge();
  const std::vector<uint64_t>* Block(size_t index);
  std::optional<uint64_t> AtOnDisk(size_t i);
  void Reset();

  size_t run_keys_;
  Aside aside_;
  size_t aside_keys_ = SIZE_MAX;
  // The whole list while it is in memory; while it is made, the run being gathered.
  std::vector<uint64_t> keys_;
  bool run_ascends_ = true;  // the run's rowids come in ascending order
  int runs_fd_ = -1;         // the sorted runs, one after another
  std::vector<size_t> run_sizes_;
  int fd_ = -1;  // the merged list
  size_t size_ = 0;
  std::vector<uint64_t> heads_;  // the first key of each block of the merged list
  std::array<CachedBlock, kCacheBlocks> cache_;
  size_t last_block_ = SIZE_MAX;  // the block read last, and its keys in the cache
  const std::vector<uint64_t>* last_keys_ = nullptr;
};

}  // namespace kav
