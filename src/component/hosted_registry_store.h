// The registry port over a registry that its host keeps: inside Wine, the running wineserver's,
// reached through the callbacks the COM server hands over (kav_connect.h). Every read and write
// is a call into the host at once, so the studio sees a new project as soon as it is written and
// nothing waits for a hive file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "component/kav_connect.h"
#include "registry/registry_store.h"

namespace kav {

class HostedRegistryStore : public RegistryStore {
 public:
  // Copies `callbacks`; raises 5 when one of its functions is missing.
  explicit HostedRegistryStore(const KavRegistryCallbacks& callbacks);

  // A string or expand-string value as stored (up to its first NUL), a dword or qword in decimal;
  // 13 for any other type. Raises for a failing call with the Windows error code in the text.
  std::optional<std::string> Read(Hive hive, std::string_view key, std::string_view name) override;
  // Stores a REG_SZ value, creating the key and its parents.
  void Write(Hive hive, std::string_view key, std::string_view name,
             std::string_view value) override;
  // One created key, then each value in turn: Wine's registry has no transactions, so values
  // set before a failing one stay. Every text is checked before anything is written.
  void WriteValues(Hive hive, std::string_view key,
                   std::span<const RegistryString> values) override;
  void DeleteKey(Hive hive, std::string_view key) override;
  // True when HKLM\Software\Wow6432Node exists: the host is a 64-bit Windows (a win64 prefix).
  bool HasThirtyTwoBitView() override;

 private:
  KavRegistryCallbacks callbacks_;
};

}  // namespace kav
