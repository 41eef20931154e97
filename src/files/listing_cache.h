// The Linux file system's cache of folder listings, which keeps case-insensitive lookups of new
// names cheap.
//
// An entry is checked against the folder's identity and modification time on every use, and
// trusted only where a later change must show a later time: when that time was already a clock
// tick old as the folder was read, or on a file system that stamps every change after a stat
// finely (Linux 6.13 on). Changes made through the file system update the entry directly; on a
// coarse file system a change by another process in the same tick as one of ours can then stay
// unseen until the folder changes again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/file_times.h"

namespace kav {

class ListingCache {
 public:
  // The name stored in the host folder `folder` that equals `name` without regard to case (the
  // first in byte order when several do), if any. `folder_st`: the folder's stat, just taken.
  // The folder is read when its entry cannot be trusted.
  std::optional<std::string> Match(const std::string& folder, const struct stat& folder_st,
                                   std::string_view name);
  // Match, answered only from an entry that is trusted for `folder_st` as it stands: nullopt
  // when the folder would have to be read first. The answer itself is then Match's (an empty
  // one: no such name).
  std::optional<std::optional<std::string>> MatchKnown(const std::string& folder,
                                                       const struct stat& folder_st,
                                                       std::string_view name);

  // Records a change made through the file system: `added` / `removed` (either may be null) in
  // `folder`, whose stat before the change was `before`. `after`: the folder's stat taken after
  // the change by the caller (through a descriptor it holds); without, the folder is looked at.
  void NoteChange(const std::string& folder, const struct stat& before, const std::string* added,
                  const std::string* removed, const struct stat* after = nullptr);

 private:
  // The names of one folder by their folded form: a folder of tens of thousands of names is
  // looked up and added to once per copy, so the names lie in one block and an open table of
  // offsets finds them (one or two cache lines a look, two allocations a folder).
  class Names {
   public:
    // False, with nothing added, for a name beyond what the table can keep (no folder holds
    // one: names have at most 255 bytes); the listing is then not to be trusted.
    bool Add(std::string_view folded, std::string_view stored);
    bool Contains(std::string_view folded, std::string_view stored) const;
    void Remove(std::string_view folded, std::string_view stored);
    // The smallest stored name that folds to `folded`, in byte order.
    std::optional<std::string> Smallest(std::string_view folded) const;

   private:
    struct Slot {
      uint32_t at = 0;  // 0: empty; kRemoved: a name was removed here; else 1 + offset in text_
      uint32_t hash = 0;
    };
    static constexpr uint32_t kRemoved = UINT32_MAX;
    // Calls `visit(slot index, stored name)` for every name that folds to `folded`.
    template <typename Visit>
    void ForEach(std::string_view folded, uint32_t hash, Visit visit) const;
    std::string_view FoldedAt(uint32_t at) const;
    std::string_view StoredAt(uint32_t at) const;
    void Grow();

    std::string text_;  // per name: folded size and stored size (2 bytes each), then both
    std::vector<Slot> slots_;
    size_t taken_ = 0;  // slots not empty, removed ones included
  };

  // A listing of one host folder.
  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    bool trusted = false;
    Names names;
  };

  // Whether `listing` may answer for a folder whose stat is `st`.
  static bool Fresh(const Listing& listing, const struct stat& st);

  std::mutex mutex_;
  std::unordered_map<std::string, Listing> listings_;
  std::set<dev_t> fine_devices_;  // file systems seen to stamp every change with a time of its own
};

}  // namespace kav
