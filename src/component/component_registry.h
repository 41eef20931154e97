// The loadable component's registration in a prefix's registry, the way a host finds an
// in-process component (HKEY_LOCAL_MACHINE):
//   Software\Classes\KavSingleToClientServer.Connect          @ = description
//   Software\Classes\KavSingleToClientServer.Connect\CLSID    @ = the class id
//   Software\Classes\CLSID\{class id}                         @ = description
//   Software\Classes\CLSID\{class id}\InprocServer32          @ = the library, ThreadingModel
//   Software\Classes\CLSID\{class id}\ProgID                  @ = KavSingleToClientServer.Connect
#pragma once

#include <optional>
#include <string>

#include "registry/registry_store.h"

namespace kav {

// Writes the registration of the library at `library` (a host path) into the registry of the
// prefix at `prefix` (its host folder), in one change of the hive. The library is named by the
// Windows path that reaches it through the prefix's drives, or by its host path when none does.
void RegisterComponent(const std::string& prefix, const std::string& library);
// Removes the registration; nothing happens when there is none.
void UnregisterComponent(const std::string& prefix);

// The same registration through a registry port (inside Wine, Wine's own registry), naming the
// library by `path` as it stands: the Windows path of the COM server's file.
void RegisterComponent(RegistryStore& registry, const std::string& path);
void UnregisterComponent(RegistryStore& registry);

struct ComponentLookup {
  std::optional<std::string> library;  // host path of the registered library
  std::string error;                   // why there is none
};
// The registered library of the prefix, as a host finds it: ProgID -> class id -> InprocServer32.
ComponentLookup FindRegisteredComponent(const std::string& prefix);

}  // namespace kav
