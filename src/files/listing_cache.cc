#include "files/listing_cache.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "files/posix_io.h"
#include "locale/code_page.h"

namespace kav {

namespace {

uint32_t HashOf(std::string_view folded) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(folded));
}

uint16_t SizeAt(const std::string& text, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(text[at]) |
                               (static_cast<unsigned char>(text[at + 1]) << 8));
}

void AppendSize(std::string& text, size_t size) {
  text += static_cast<char>(size & 0xff);
  text += static_cast<char>((size >> 8) & 0xff);
}

}  // namespace

std::string_view ListingCache::Names::FoldedAt(uint32_t at) const {
  const size_t start = at - 1;
  return std::string_view(text_).substr(start + 4, SizeAt(text_, start));
}

std::string_view ListingCache::Names::StoredAt(uint32_t at) const {
  const size_t start = at - 1;
  const size_t folded = SizeAt(text_, start);
  return std::string_view(text_).substr(start + 4 + folded, SizeAt(text_, start + 2));
}

template <typename Visit>
void ListingCache::Names::ForEach(std::string_view folded, uint32_t hash, Visit visit) const {
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.at == 0) return;
    if (slot.at != kRemoved && slot.hash == hash && FoldedAt(slot.at) == folded) {
      visit(i, StoredAt(slot.at));
    }
  }
}

void ListingCache::Names::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  taken_ = 0;
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.at == 0 || slot.at == kRemoved) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].at != 0) i = (i + 1) & mask;
    slots_[i] = slot;
    ++taken_;
  }
}

bool ListingCache::Names::Add(std::string_view folded, std::string_view stored) {
  if (folded.size() > 0xffff || stored.size() > 0xffff || text_.size() >= kRemoved - 0x20000) {
    return false;
  }
  if ((taken_ + 1) * 4 > slots_.size() * 3) Grow();
  const uint32_t hash = HashOf(folded);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].at != 0 && slots_[i].at != kRemoved) i = (i + 1) & mask;
  if (slots_[i].at == 0) ++taken_;
  slots_[i] = Slot{static_cast<uint32_t>(text_.size() + 1), hash};
  AppendSize(text_, folded.size());
  AppendSize(text_, stored.size());
  text_ += folded;
  text_ += stored;
  return true;
}

bool ListingCache::Names::Contains(std::string_view folded, std::string_view stored) const {
  bool found = false;
  ForEach(folded, HashOf(folded), [&](size_t, std::string_view name) { found |= name == stored; });
  return found;
}

void ListingCache::Names::Remove(std::string_view folded, std::string_view stored) {
  std::optional<size_t> at;
  ForEach(folded, HashOf(folded), [&](size_t i, std::string_view name) {
    if (!at && name == stored) at = i;
  });
  // The name's bytes stay in the block: removals are few.
  if (at) slots_[*at].at = kRemoved;
}

std::optional<std::string> ListingCache::Names::Smallest(std::string_view folded) const {
  std::optional<std::string_view> best;
  ForEach(folded, HashOf(folded), [&](size_t, std::string_view name) {
    if (!best || name < *best) best = name;
  });
  if (!best) return std::nullopt;
  return std::string(*best);
}

bool ListingCache::Fresh(const Listing& listing, const struct stat& st) {
  return listing.trusted && listing.dev == st.st_dev && listing.ino == st.st_ino &&
         SameTime(listing.mtime, st.st_mtim) && SameTime(listing.ctime, st.st_ctim);
}

std::optional<std::optional<std::string>> ListingCache::MatchKnown(const std::string& folder,
                                                                   const struct stat& st,
                                                                   std::string_view name) {
  std::string key = FoldCase(name);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = listings_.find(folder);
  if (it == listings_.end() || !Fresh(it->second, st)) return std::nullopt;
  return it->second.names.Smallest(key);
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
    bool kept = true;
    struct stat dir_st;
    if (::fstat(::dirfd(dir.get()), &dir_st) != 0) return std::nullopt;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      kept &= listing.names.Add(FoldCase(entry_name), entry_name);
    }
    listing.dev = dir_st.st_dev;
    listing.ino = dir_st.st_ino;
    listing.mtime = dir_st.st_mtim;
    listing.ctime = dir_st.st_ctim;
    if (FinelyStamped(dir_st.st_mtim, CoarseNow())) fine_devices_.insert(dir_st.st_dev);
    listing.trusted =
        kept && (fine_devices_.count(dir_st.st_dev) > 0 || OldEnough(dir_st.st_mtim, read_start));
    if (listings_.size() > 512) listings_.clear();
    it = listings_.insert_or_assign(folder, std::move(listing)).first;
  }
  return it->second.names.Smallest(key);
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
  if (removed != nullptr) listing.names.Remove(FoldCase(*removed), *removed);
  if (added != nullptr) {
    const std::string key = FoldCase(*added);
    if (!listing.names.Contains(key, *added) && !listing.names.Add(key, *added)) {
      listings_.erase(it);
      return;
    }
  }
  listing.mtime = after->st_mtim;
  listing.ctime = after->st_ctim;
}

}  // namespace kav
