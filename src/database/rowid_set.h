// A set of SQLite rowids, kept by the database engine for the records deleted through its
// recordsets and not yet deleted in the file.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kav {

// A bitmap per block of 512 consecutive rowids: the deletes of a large table cost about a bit
// each, and lookups in rowid order stay within one block.
class RowidSet {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t blocks() const { return blocks_.size(); }

  bool Contains(int64_t rowid) const {
    if (size_ == 0) return false;
    const int64_t key = rowid >> kShift;
    if (!cached_ || cached_key_ != key) {
      auto it = blocks_.find(key);
      cached_block_ = it == blocks_.end() ? nullptr : &it->second;
      cached_key_ = key;
      cached_ = true;
    }
    return cached_block_ != nullptr && ((*cached_block_)[Word(rowid)] >> Bit(rowid) & 1) != 0;
  }

  void Insert(int64_t rowid) {
    uint64_t& word = blocks_[rowid >> kShift][Word(rowid)];
    const uint64_t bit = uint64_t{1} << Bit(rowid);
    if ((word & bit) == 0) ++size_;
    word |= bit;
    cached_ = false;  // the block looked up last may be the one just made
  }

  void Clear() {
    blocks_.clear();
    size_ = 0;
    cached_ = false;
  }

  // Calls `f` with every rowid of the set in ascending order.
  template <typename F>
  void ForEachInOrder(F&& f) const {
    std::vector<int64_t> keys;
    keys.reserve(blocks_.size());
    for (const auto& [key, block] : blocks_) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    for (int64_t key : keys) {
      const Block& block = blocks_.at(key);
      for (int w = 0; w < kWords; ++w) {
        for (uint64_t bits = block[static_cast<size_t>(w)]; bits != 0; bits &= bits - 1) {
          f(key * kBlockRowids + w * 64 + std::countr_zero(bits));
        }
      }
    }
  }

 private:
  static constexpr int kShift = 9;
  static constexpr int64_t kBlockRowids = int64_t{1} << kShift;
  static constexpr int kWords = static_cast<int>(kBlockRowids / 64);
  using Block = std::array<uint64_t, kWords>;
  static size_t Word(int64_t rowid) {
    return static_cast<size_t>((rowid & (kBlockRowids - 1)) >> 6);
  }
  static int Bit(int64_t rowid) { return static_cast<int>(rowid & 63); }

  std::unordered_map<int64_t, Block> blocks_;
  size_t size_ = 0;
  mutable bool cached_ = false;
  mutable int64_t cached_key_ = 0;
  mutable const Block* cached_block_ = nullptr;
};

}  // namespace kav
