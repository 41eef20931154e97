#include "registry/overlay_registry_store.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav {
namespace {

TEST(OverlayRegistryStoreTest, KeepsWritesAndDeletionsToItself) {
  class Store : public RegistryStore {
   public:
    std::optional<std::string> Read(Hive, std::string_view key, std::string_view name) override {
      auto it = values.find(std::string(key) + "|" + std::string(name));
      return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    void Write(Hive, std::string_view, std::string_view, std::string_view) override { ++writes; }
    void DeleteKey(Hive, std::string_view) override { ++writes; }
    std::map<std::string, std::string> values{{"A\\B|Path", "old"}, {"A\\B\\C|X", "x"}};
    int writes = 0;
  } base;
  OverlayRegistryStore overlay(base);
  struct Case {
    const char* key;
    const char* name;
    std::optional<std::string> value;
  };
  auto check = [&](const std::vector<Case>& cases, const char* when) {
    for (const Case& c : cases) {
      EXPECT_EQ(overlay.Read(Hive::kLocalMachine, c.key, c.name), c.value)
          << when << ": " << c.key << " " << c.name;
    }
  };
  check({{"A\\B", "Path", "old"}, {"a\\b", "path", std::nullopt}}, "before");
  overlay.Write(Hive::kLocalMachine, "a\\B", "PATH", "new");
  overlay.Write(Hive::kLocalMachine, "A\\New", "V", "v");
  check({{"A\\B", "Path", "new"}, {"A\\NEW", "v", "v"}}, "after writes");
  EXPECT_EQ(overlay.Read(Hive::kCurrentUser, "A\\New", "V"), std::nullopt);
  overlay.DeleteKey(Hive::kLocalMachine, "A\\b");
  check({{"A\\B", "Path", std::nullopt},
         {"A\\B\\C", "X", std::nullopt},
         {"A\\BC", "X", std::nullopt},
         {"A\\New", "V", "v"}},
        "after the deletion");
  overlay.Write(Hive::kLocalMachine, "A\\B\\C", "X", "again");
  check({{"A\\B\\C", "X", "again"}}, "written after the deletion");
  EXPECT_EQ(base.writes, 0);
}

}  // namespace
}  // namespace kav
