#include "files/listing_cache.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "files/posix_io.h"
#include "locale/code_page.h"

namespace kav {

bool ListingCache::Fresh(const Listing& listing, const struct stat& st) {
  return listing.trusted && listing.dev == st.st_dev && listing.ino == st.st_ino &&
         SameTime(listing.mtime, st.st_mtim) && SameTime(listing.ctime, st.st_ctim);
}

std::optional<std::string> ListingCache::Smallest(const Listing& listing, const std::string& key) {
  auto [first, last] = listing.by_folded.equal_range(key);
  std::optional<std::string> best;
  for (auto match = first; match != last; ++match) {
    if (!best || match->second < *best) best = match->second;
  }
  return best;
}

std::optional<std::optional<std::string>> ListingCache::MatchKnown(const std::string& folder,
                                                                   const struct stat& st,
                                                                   std::string_view name) {
  std::string key = FoldCase(name);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = listings_.find(folder);
  if (it == listings_.end() || !Fresh(it->second, st)) return std::nullopt;
  return Smallest(it->second, key);
}

std::optional<std::string> ListingCache::Match(const std::string& folder, const struct stat& st,
                                               std::string_view name) {
  std::string key = FoldCase(name);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = listings_.find(folder);
  if (it == listings_.end() || !Fresh(it->second, st)) {
    timespec read_start = CoarseNow();
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    Listing listing;
    struct stat dir_st;
    if (::fstat(::dirfd(dir.get()), &dir_st) != 0) return std::nullopt;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      listing.by_folded.emplace(FoldCase(entry_name), std::string(entry_name));
    }
    listing.dev = dir_st.st_dev;
    listing.ino = dir_st.st_ino;
    listing.mtime = dir_st.st_mtim;
    listing.ctime = dir_st.st_ctim;
    if (FinelyStamped(dir_st.st_mtim, CoarseNow())) fine_devices_.insert(dir_st.st_dev);
    listing.trusted =
        fine_devices_.count(dir_st.st_dev) > 0 || OldEnough(dir_st.st_mtim, read_start);
    if (listings_.size() > 512) listings_.clear();
    it = listings_.insert_or_assign(folder, std::move(listing)).first;
  }
  return Smallest(it->second, key);
}

void ListingCache::NoteChange(const std::string& folder, const struct stat& before,
                              const std::string* added, const std::string* removed,
                              const struct stat* after) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = listings_.find(folder);
  if (it == listings_.end()) return;
  Listing& listing = it->second;
  struct stat looked;
  const bool was_current =
      listing.trusted && listing.dev == before.st_dev && listing.ino == before.st_ino &&
      SameTime(listing.mtime, before.st_mtim) && SameTime(listing.ctime, before.st_ctim);
  if (was_current && after == nullptr && ::stat(folder.c_str(), &looked) == 0) after = &looked;
  if (!was_current || after == nullptr || !S_ISDIR(after->st_mode) ||
      after->st_dev != listing.dev || after->st_ino != listing.ino) {
    listings_.erase(it);
    return;
  }
  if (removed != nullptr) {
    auto [first, last] = listing.by_folded.equal_range(FoldCase(*removed));
    for (auto match = first; match != last; ++match) {
      if (match->second == *removed) {
        listing.by_folded.erase(match);
        break;
      }
    }
  }
  if (added != nullptr) {
    std::string key = FoldCase(*added);
    auto [first, last] = listing.by_folded.equal_range(key);
    bool present = std::any_of(first, last, [&](const auto& m) { return m.second == *added; });
    if (!present) listing.by_folded.emplace(std::move(key), *added);
  }
  listing.mtime = after->st_mtim;
  listing.ctime = after->st_ctim;
}

}  // namespace kav
