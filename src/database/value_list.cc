/*
 * Builds a sorted list of 64-bit keys, with the value in the upper 32 bits and the rowid below,
 * and finds positions in it by binary search. Add gathers keys in memory; when a run is full and
 * another key arrives, the run is sorted and appended to a runs file. Finish sorts what is in
 * memory or, if there are runs, merges them into a second file, and has to come before a lookup.
 * Lookups in a merged list use the first key of each block, kept in heads_, to choose the one
 * block to read through a small cache.
 */
#include "database/value_list.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

#include "database/vfs_helpers.h"

namespace kav {
namespace {

constexpr size_t kKeyBytes = sizeof(uint64_t);
constexpr size_t kMergeBufferKeys = 4096;  // per run read, and for the merged list written

// Positions and counts are in keys, not bytes: at 3 means byte offset 24.
bool WriteKeys(int fd, const uint64_t* keys, size_t n, size_t at) {
  return sqlite::WriteAt(fd, reinterpret_cast<const char*>(keys),
                         static_cast<int64_t>(n * kKeyBytes), static_cast<int64_t>(at * kKeyBytes));
}

// A short read counts as a failure, so callers never see a partly filled buffer as keys.
bool ReadKeys(int fd, uint64_t* keys, size_t n, size_t at) {
  int64_t got = 0;
  return sqlite::ReadAt(fd, reinterpret_cast<char*>(keys), static_cast<int64_t>(n * kKeyBytes),
                        static_cast<int64_t>(at * kKeyBytes), &got) &&
         got == static_cast<int64_t>(n * kKeyBytes);
}

void CloseFile(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One sorted run of the runs file, read a buffer at a time.
struct RunReader {
  size_t next;  // position in the runs file of the next key to read into the buffer
  size_t end;
  std::vector<uint64_t> buffer;
  size_t at = 0;

  // Takes at most what is left of this run, so it never reads into the next one. The position
  // advances only after a successful read.
  bool Fill(int fd) {
    const size_t n = std::min(kMergeBufferKeys, end - next);
    buffer.resize(n);
    at = 0;
    if (!ReadKeys(fd, buffer.data(), n, next)) return false;
    next += n;
    return true;
  }
};

}  // namespace

// Keys read in rowid order need only a stable sort by value: a radix sort over the values' span,
// 16 bits a pass.
void ValueList::Sort(std::vector<uint64_t>& keys, bool rowids_ascend) {
  // The radix passes look only at the value, so they give the full key order only if rowids
  // already ascend. Small inputs don't repay the 65536 counters, and the size check also rules out
  // an empty list before minmax_element is dereferenced.
  if (!rowids_ascend || keys.size() < 4096) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
  const uint64_t base = *low >> 32;
  const uint64_t span = (*high >> 32) - base;
  std::vector<uint64_t> buffer(keys.size());
  std::vector<size_t> starts(size_t{1} << 16);
  // The first pass always runs, a second only if the span exceeds 16 bits: a span of 65535 takes
  // one pass, 70000 takes two. Subtracting the base keeps large values that lie close together to
  // one pass.
  for (int shift = 0; shift == 0 || (span >> shift) != 0; shift += 16) {
    auto digit = [&](uint64_t key) { return ((key >> 32) - base) >> shift & 0xffff; };
    std::fill(starts.begin(), starts.end(), 0);
    for (uint64_t key : keys) ++starts[digit(key)];
    size_t next = 0;
    // Turns counts into starting positions: counts 3, 0, 2 become 0, 3, 3.
    for (size_t& start : starts) next += std::exchange(start, next);
    for (uint64_t key : keys) buffer[starts[digit(key)]++] = key;
    keys.swap(buffer);
  }
}

ValueList::ValueList(size_t run_keys) : run_keys_(std::max<size_t>(run_keys, 1)) {}

ValueList::~ValueList() { Reset(); }

ValueList::ValueList(ValueList&& other) noexcept { *this = std::move(other); }

ValueList& ValueList::operator=(ValueList&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  column = other.column;
  table_writes = other.table_writes;
  run_keys_ = other.run_keys_;
  aside_ = std::move(other.aside_);
  aside_keys_ = other.aside_keys_;
  keys_ = std::move(other.keys_);
  run_ascends_ = other.run_ascends_;
  runs_fd_ = std::exchange(other.runs_fd_, -1);
  run_sizes_ = std::move(other.run_sizes_);
  fd_ = std::exchange(other.fd_, -1);
  size_ = std::exchange(other.size_, 0);
  heads_ = std::move(other.heads_);
  cache_ = std::move(other.cache_);
  // The key vectors have gone to this list, so the source's slots must no longer claim to hold a
  // block.
  for (CachedBlock& slot : other.cache_) slot.index = SIZE_MAX;
  last_block_ = std::exchange(other.last_block_, SIZE_MAX);  // the cache's vectors moved along
  // Pointed at this object's own slot, as the source's address would refer to the cache left
  // behind.
  last_keys_ = last_block_ == SIZE_MAX ? nullptr : &cache_[last_block_ % kCacheBlocks].keys;
  return *this;
}

void ValueList::Reset() {
  CloseFile(runs_fd_);
  CloseFile(fd_);
}

bool ValueList::Add(uint64_t key) {
  // Flushes only when one more key arrives, so a list of exactly run_keys_ keys stays in memory
  // and needs no file.
  if (keys_.size() == run_keys_ && !FlushRun(true)) return false;
  if (keys_.empty()) {
    run_ascends_ = true;
  } else {
    // One rowid out of order, or repeated, turns this off until the next run starts, and that run
    // is then sorted by comparison.
    run_ascends_ = run_ascends_ && RowidOf(keys_.back()) < RowidOf(key);
  }
  keys_.push_back(key);
  ++size_;
  return true;
}

// The sort has to be complete when aside_ returns, as the keys are written right after. FinishHere
// passes false because it may itself be running inside aside_.
bool ValueList::FlushRun(bool aside) {
  auto sort = [this] { Sort(keys_, run_ascends_); };
  if (aside && aside_) {
    aside_(sort);
  } else {
    sort();
  }
  if (!WriteRun(keys_)) return false;
  keys_.clear();
  return true;
}

bool ValueList::WriteRun(const std::vector<uint64_t>& run) {
  if (runs_fd_ < 0) {
    runs_fd_ = sqlite::PrivateFile();
    if (runs_fd_ < 0) return false;
  }
  // Runs lie back to back: after runs of 5 and 3 keys the next starts at position 8. Merge derives
  // the same boundaries from run_sizes_, so a size is added only once its run is written.
  size_t at = 0;
  for (size_t n : run_sizes_) at += n;
  if (!WriteKeys(runs_fd_, run.data(), run.size(), at)) return false;
  run_sizes_.push_back(run.size());
  return true;
}

// The run must already be in key order, which is not checked here. It goes to the runs file
// whatever its size, so Finish then merges on disk.
bool ValueList::AddSortedRun(const std::vector<uint64_t>& run) {
  if (run.empty()) return true;
  if (!WriteRun(run)) return false;
  size_ += run.size();
  return true;
}

bool ValueList::Finish() {
  if (!aside_ || size_ < aside_keys_) return FinishHere();
  bool finished = false;
  aside_([&] { finished = FinishHere(); });
  return finished;
}

bool ValueList::FinishHere() {
  if (runs_fd_ < 0) {  // one run: it stays in memory
    Sort(keys_, run_ascends_);
    // Gives memory back only when over a quarter is spare: 1000 keys are shrunk if the capacity
    // exceeds 1250.
    if (keys_.capacity() > keys_.size() + keys_.size() / 4) keys_.shrink_to_fit();
    return true;
  }
  if (!keys_.empty() && !FlushRun(false)) return false;
  // Swapping with an empty vector frees the memory before the merge allocates its buffers; clear
  // would keep it.
  std::vector<uint64_t>().swap(keys_);
  const bool merged = Merge();
  CloseFile(runs_fd_);
  run_sizes_.clear();
  return merged;
}

bool ValueList::Merge() {
  fd_ = sqlite::PrivateFile();
  if (fd_ < 0) return false;
  std::vector<RunReader> runs;
  size_t start = 0;
  for (size_t n : run_sizes_) {
    runs.push_back({start, start + n, {}});
    start += n;
  }
  using Entry = std::pair<uint64_t, size_t>;  // a run's next key, and the run
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> next;
  for (size_t r = 0; r < runs.size(); ++r) {
    if (!runs[r].Fill(runs_fd_)) return false;
    if (!runs[r].buffer.empty()) next.emplace(runs[r].buffer[0], r);
  }
  heads_.clear();
  heads_.reserve((size_ + kBlockKeys - 1) / kBlockKeys);
  std::vector<uint64_t> out;
  out.reserve(kMergeBufferKeys);
  size_t written = 0;
  auto emit = [&](uint64_t key) {
    // Counts keys still in the buffer too, so a head is recorded exactly where a block begins in
    // the file.
    if ((written + out.size()) % kBlockKeys == 0) heads_.push_back(key);
    out.push_back(key);
    if (out.size() < kMergeBufferKeys) return true;
    if (!WriteKeys(fd_, out.data(), out.size(), written)) return false;
    written += out.size();
    out.clear();
    return true;
  };
  // With runs 1, 2, 9 and 5, 7, the first gives 1 and 2 in one go, then returns to the queue with
  // 9; the second gives 5 and 7 and is used up, and 9 follows.
  while (!next.empty()) {
    const size_t r = next.top().second;
    next.pop();
    RunReader& run = runs[r];
    // The run's keys go out for as long as they come before every other run's next one.
    bool more = true;
    while (more && (next.empty() || run.buffer[run.at] < next.top().first)) {
      if (!emit(run.buffer[run.at])) return false;
      if (++run.at == run.buffer.size()) {
        if (run.next == run.end) {
          more = false;
        } else if (!run.Fill(runs_fd_)) {
          return false;
        }
      }
    }
    if (more) next.emplace(run.buffer[run.at], r);
  }
  // Writes the last keys, which did not fill the buffer.
  return WriteKeys(fd_, out.data(), out.size(), written);
}

// Each block has one possible slot, so the returned pointer holds only until another block sharing
// that slot is loaded. The index must lie within the list, or the size computed for the last,
// shorter block would wrap around.
const std::vector<uint64_t>* ValueList::Block(size_t index) {
  CachedBlock& slot = cache_[index % kCacheBlocks];
  if (slot.index != index) {
    const size_t first = index * kBlockKeys;
    // Cleared before the read, so a failed one can't leave the slot passing for a loaded block.
    slot.index = SIZE_MAX;
    slot.keys.resize(std::min(kBlockKeys, size_ - first));
    last_block_ = SIZE_MAX;  // the slot may be the last block's
    if (!ReadKeys(fd_, slot.keys.data(), slot.keys.size(), first)) return nullptr;
    slot.index = index;
  }
  last_block_ = index;
  last_keys_ = &slot.keys;
  return &slot.keys;
}

// Gives the position of the first key not below `key`, or the list's size if there is none;
// nullopt means a failed read, not a missing key.
std::optional<size_t> ValueList::LowerBound(uint64_t key) {
  if (fd_ < 0) {
    return static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
  }
  // The last block whose first key is not beyond `key` holds the answer, or its end does.
  const size_t after =
      static_cast<size_t>(std::upper_bound(heads_.begin(), heads_.end(), key) - heads_.begin());
  if (after == 0) return 0;
  const std::vector<uint64_t>* block = Block(after - 1);
  if (block == nullptr) return std::nullopt;
  // With heads 10, 50, 90 and key 60, the second block is searched. If its keys are all below 60,
  // the result is the position where the third begins.
  return (after - 1) * kBlockKeys +
         static_cast<size_t>(std::lower_bound(block->begin(), block->end(), key) - block->begin());
}

// Needs a merged list and a position below its size, as neither is checked here.
std::optional<uint64_t> ValueList::AtOnDisk(size_t i) {
  const std::vector<uint64_t>* block = Block(i / kBlockKeys);
  if (block == nullptr) return std::nullopt;
  return (*block)[i % kBlockKeys];
}

}  // namespace kav
