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

namespace kav {

// Writes the registration of the library at `library` (a host path) into the registry of the
// prefix at `prefix` (its host folder), in one change of the hive. The library is named by the
// Windows path that reaches it through the prefix's drives, or by its host path when none does.
void RegisterComponent(const std::string& prefix, const std::string& library);
// Removes the registration; nothing happens when there is none.
void UnregisterComponent(const std::string& prefix);

struct ComponentLookup {
  std::optional<std::string> library;  // host path of the registered library
  std::string error;                   // why there is none
};
// The registered library of the prefix, as a host finds it: ProgID -> class id -> InprocServer32.
ComponentLookup FindRegisteredComponent(const std::string& prefix);

}  // namespace kav
