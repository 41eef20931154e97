// The registry store of a dry run: it reads through to the real one and keeps written values
// and deleted keys in memory, so that the machine's hives stay exactly as they were.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "registry/registry_store.h"

namespace kav {

class OverlayRegistryStore : public RegistryStore {
 public:
  explicit OverlayRegistryStore(RegistryStore& base) : base_(base) {}

  std::optional<std::string> Read(Hive hive, std::string_view key, std::string_view name) override;
  void Write(Hive hive, std::string_view key, std::string_view name,
             std::string_view value) override;
  void DeleteKey(Hive hive, std::string_view key) override;
  // The base's views: a dry run reads and plans in the view the real run would use.
  bool HasThirtyTwoBitView() override { return base_.HasThirtyTwoBitView(); }

  size_t changes() const { return written_.size() + deleted_.size(); }

 private:
  using ValueKey = std::tuple<Hive, std::string, std::string>;
  bool Deleted(Hive hive, const std::string& folded_key) const;

  RegistryStore& base_;
  std::map<ValueKey, std::string> written_;
  std::set<std::pair<Hive, std::string>> deleted_;
};

}  // namespace kav
