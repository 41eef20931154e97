// The view of HKLM\Software that the studio lives in. A 64-bit Windows (a win64 prefix) has two:
// the native one, and the 32-bit one under Software\Wow6432Node that a 32-bit program sees. The
// studio's projects must be registered where the studio looks, so every read and write of a
// conversion under HKLM\Software goes to the view that holds the studio key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "registry/registry_store.h"

namespace kav {

inline constexpr std::string_view kThirtyTwoBitSoftware = "Software\\Wow6432Node";

class StudioView : public RegistryStore {
 public:
  explicit StudioView(RegistryStore& store) : store_(store) {}
  StudioView(const StudioView&) = delete;
  StudioView& operator=(const StudioView&) = delete;

  std::optional<std::string> Read(Hive hive, std::string_view key, std::string_view name) override;
  void Write(Hive hive, std::string_view key, std::string_view name,
             std::string_view value) override;
  void WriteValues(Hive hive, std::string_view key,
                   std::span<const RegistryString> values) override;
  void WriteKeyValues(Hive hive, std::span<const RegistryKeyValues> keys) override;
  void DeleteKey(Hive hive, std::string_view key) override;
  bool HasThirtyTwoBitView() override { return store_.HasThirtyTwoBitView(); }

  // Whether the 32-bit view is used, decided once, at the first call that needs it: on a store
  // with two views, the 32-bit one when its studio key holds "Path" (the studio's installation),
  // also when the native one holds it too (the studio is a 32-bit program: a native key beside it
  // is most likely written by hand or by a tool of the native view); else the native one.
  bool ThirtyTwoBit();
  // The key as the store sees it: HKLM\Software\X becomes Software\Wow6432Node\X in the 32-bit
  // view. Keys already in Software\Wow6432Node, and Software\Classes (which the view does not
  // split in the same way), stay as they are, as does every key of HKCU.
  std::string Route(Hive hive, std::string_view key);

 private:
  bool HoldsStudio(const std::string& key);

  RegistryStore& store_;
  std::optional<bool> thirty_two_bit_;
};

}  // namespace kav
