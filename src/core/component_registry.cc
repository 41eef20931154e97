/*
 * Writes, deletes and looks up a component's class entries in the registry of one prefix. Both
 * changes go through FileRegistryStore::Modify with a callback that returns whether it altered the
 * hive. The lookup follows the entries that registering wrote and turns the stored path back into
 * a host path, giving its failures as text in the result.
 */
#include "core/component_registry.h"

#include <chrono>

#include "core/kav_connect.h"
#include "platform/file_registry_store.h"
#include "platform/linux_file_system.h"

namespace kav {
namespace {

constexpr const char* kDescription = "KavSingleToClientServer Converter";

std::string ProgIdKey() { return std::string("Software\\Classes\\") + KAV_CONNECT_PROGID; }
std::string ClassKey(const std::string& clsid) { return "Software\\Classes\\CLSID\\" + clsid; }

}  // namespace

void RegisterComponent(const std::string& prefix, const std::string& library) {
  LinuxFileSystem fs(prefix);
  const std::string path = fs.ToWindowsPath(library).value_or(library);
  FileRegistryStore registry(prefix);
  registry.Modify(Hive::kLocalMachine, [&](WineRegistry& hive) {
    const auto now = std::chrono::system_clock::now();
    const std::string cls = ClassKey(KAV_CONNECT_CLSID);
    bool changed = hive.SetString(cls, "", kDescription, now);
    // SetString stands left of || so that it runs each time; with `changed` first, the first
    // change would short-circuit the remaining writes away.
    changed = hive.SetString(cls + "\\InprocServer32", "", path, now) || changed;
    changed =
        hive.SetString(cls + "\\InprocServer32", "ThreadingModel", "Apartment", now) || changed;
    changed = hive.SetString(cls + "\\ProgID", "", KAV_CONNECT_PROGID, now) || changed;
    changed = hive.SetString(ProgIdKey(), "", kDescription, now) || changed;
    changed = hive.SetString(ProgIdKey() + "\\CLSID", "", KAV_CONNECT_CLSID, now) || changed;
    return changed;
  });
}

void UnregisterComponent(const std::string& prefix) {
  FileRegistryStore registry(prefix);
  registry.Modify(Hive::kLocalMachine, [&](WineRegistry& hive) {
    const auto now = std::chrono::system_clock::now();
    // Both deletions run before the results are joined, so a removed class key does not keep the
    // ProgID key from being deleted.
    const bool a = hive.DeleteKey(ClassKey(KAV_CONNECT_CLSID), now);
    const bool b = hive.DeleteKey(ProgIdKey(), now);
    return a || b;
  });
}

ComponentLookup FindRegisteredComponent(const std::string& prefix) {
  FileRegistryStore registry(prefix);
  const std::optional<std::string> clsid =
      registry.Read(Hive::kLocalMachine, ProgIdKey() + "\\CLSID", "");
  std::optional<std::string> server;
  // The class id comes from the registry, not from KAV_CONNECT_CLSID. When it is absent or empty,
  // `server` stays unset and ends in the same message as a missing library.
  if (clsid && !clsid->empty()) {
    server = registry.Read(Hive::kLocalMachine, ClassKey(*clsid) + "\\InprocServer32", "");
  }
  if (!server || server->empty()) {
    return {std::nullopt, std::string(KAV_CONNECT_PROGID) + " is not registered in " + prefix +
                              "; run `kavconvert register` first"};
  }
  // The registration names the file as the machine sees it; a host path stands as it is.
  if ((*server)[0] == '/') return {*server, ""};
  // ToHostPath can throw, for which the caller gets an error text instead of an exception.
  try {
    return {LinuxFileSystem(prefix).ToHostPath(*server), ""};
  } catch (const std::exception& e) {
    return {std::nullopt, "The registered component " + *server + " cannot be reached: " +
                              e.what() + "; run `kavconvert register` again"};
  }
}

}  // namespace kav
