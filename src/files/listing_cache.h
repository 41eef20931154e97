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

#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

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
  // A listing of one host folder: folded name -> names as stored, in byte order.
  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    bool trusted = false;
    // Hashed: a folder of tens of thousands of names is looked up and added to once per copy.
    std::unordered_multimap<std::string, std::string> by_folded;
  };

  // Whether `listing` may answer for a folder whose stat is `st`.
  static bool Fresh(const Listing& listing, const struct stat& st);
  // The smallest stored name of `listing` that folds to `key`.
  static std::optional<std::string> Smallest(const Listing& listing, const std::string& key);

  std::mutex mutex_;
  std::unordered_map<std::string, Listing> listings_;
  std::set<dev_t> fine_devices_;  // file systems seen to stamp every change with a time of its own
};

}  // namespace kav
