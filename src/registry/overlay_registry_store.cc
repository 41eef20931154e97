#include "registry/overlay_registry_store.h"

#include "locale/code_page.h"

namespace kav {

bool OverlayRegistryStore::Deleted(Hive hive, const std::string& folded_key) const {
  for (const auto& [h, key] : deleted_) {
    if (h != hive) continue;
    if (folded_key == key ||
        (folded_key.size() > key.size() && folded_key.compare(0, key.size(), key) == 0 &&
         folded_key[key.size()] == '\\')) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> OverlayRegistryStore::Read(Hive hive, std::string_view key,
                                                      std::string_view name) {
  const std::string folded_key = FoldCase(key);
  auto it = written_.find({hive, folded_key, FoldCase(name)});
  if (it != written_.end()) return it->second;
  if (Deleted(hive, folded_key)) return std::nullopt;
  return base_.Read(hive, key, name);
}

void OverlayRegistryStore::Write(Hive hive, std::string_view key, std::string_view name,
                                 std::string_view value) {
  written_[{hive, FoldCase(key), FoldCase(name)}] = std::string(value);
}

void OverlayRegistryStore::DeleteKey(Hive hive, std::string_view key) {
  const std::string folded_key = FoldCase(key);
  for (auto it = written_.begin(); it != written_.end();) {
    const std::string& k = std::get<1>(it->first);
    const bool under = k == folded_key || (k.size() > folded_key.size() &&
                                           k.compare(0, folded_key.size(), folded_key) == 0 &&
                                           k[folded_key.size()] == '\\');
    it = std::get<0>(it->first) == hive && under ? written_.erase(it) : std::next(it);
  }
  deleted_.insert({hive, folded_key});
}

}  // namespace kav
