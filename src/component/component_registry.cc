/*
 * Keeps the registration as one list of values, built by Entries, and writes it either to a
 * prefix's registry files or through a registry port. The overloads taking a prefix make their
 * changes inside one Modify call; the others issue separate writes and deletes.
 * FindRegisteredComponent walks the keys back from the ProgID to a library path on the host.
 */
#include "component/component_registry.h"

#include <chrono>
#include <vector>

#include "component/kav_connect.h"
#include "files/linux_file_system.h"
#include "registry/file_registry_store.h"

namespace kav {
namespace {

constexpr const char* kDescription = "KavSingleToClientServer Converter";

std::string ProgIdKey() { return std::string("Software\\Classes\\") + KAV_CONNECT_PROGID; }
std::string ClassKey(const std::string& clsid) { return "Software\\Classes\\CLSID\\" + clsid; }

// An empty name stands for the key's default value.
struct Entry {
  std::string key, name, value;
};

// Every value of the registration of the library named `path`, parents first.
std::vector<Entry> Entries(const std::string& path) {
  const std::string cls = ClassKey(KAV_CONNECT_CLSID);
  return {{cls, "", kDescription},
          {cls + "\\InprocServer32", "", path},
          {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
          {cls + "\\ProgID", "", KAV_CONNECT_PROGID},
          {ProgIdKey(), "", kDescription},
          {ProgIdKey() + "\\CLSID", "", KAV_CONNECT_CLSID}};
}

}  // namespace

void RegisterComponent(const std::string& prefix, const std::string& library) {
  LinuxFileSystem fs(prefix);
  // Used only to translate the path; the registry is opened separately below.
  const std::string path = fs.ToWindowsPath(library).value_or(library);
  FileRegistryStore registry(prefix);
  registry.Modify(Hive::kLocalMachine, [&](WineRegistry& hive) {
    const auto now = std::chrono::system_clock::now();
    bool changed = false;
    for (const Entry& entry : Entries(path)) {
      // SetString stands left of || so that it runs for each entry, even once changed is true.
      changed = hive.SetString(entry.key, entry.name, entry.value, now) || changed;
    }
    return changed;
  });
}

void UnregisterComponent(const std::string& prefix) {
  FileRegistryStore registry(prefix);
  registry.Modify(Hive::kLocalMachine, [&](WineRegistry& hive) {
    const auto now = std::chrono::system_clock::now();
    // Both deletions run before the results are joined; a single || expression would skip the
    // second after the first succeeded.
    const bool a = hive.DeleteKey(ClassKey(KAV_CONNECT_CLSID), now);
    const bool b = hive.DeleteKey(ProgIdKey(), now);
    return a || b;
  });
}

void RegisterComponent(RegistryStore& registry, const std::string& path) {
  for (const Entry& entry : Entries(path)) {
    registry.Write(Hive::kLocalMachine, entry.key, entry.name, entry.value);
  }
}

void UnregisterComponent(RegistryStore& registry) {
  registry.DeleteKey(Hive::kLocalMachine, ClassKey(KAV_CONNECT_CLSID));
  registry.DeleteKey(Hive::kLocalMachine, ProgIdKey());
}

ComponentLookup FindRegisteredComponent(const std::string& prefix) {
  FileRegistryStore registry(prefix);
  const std::optional<std::string> clsid =
      registry.Read(Hive::kLocalMachine, ProgIdKey() + "\\CLSID", "");
  std::optional<std::string> server;
  // The class id comes from the registry, not from KAV_CONNECT_CLSID, so the lookup follows what
  // is stored. An empty value counts as no registration, here and for the server path.
  if (clsid && !clsid->empty()) {
    server = registry.Read(Hive::kLocalMachine, ClassKey(*clsid) + "\\InprocServer32", "");
  }
  if (!server || server->empty()) {
    return {std::nullopt, std::string(KAV_CONNECT_PROGID) + " is not registered in " + prefix +
                              "; run `kavconvert register` first"};
  }
  // The registration names the file as the machine sees it; a host path stands as it is.
  if ((*server)[0] == '/') return {*server, ""};
  // Reached for Windows paths: "Z:\lib\x.so" doesn't start with "/" and is mapped through the
  // prefix's drives. A failed mapping becomes an error text, not an exception.
  try {
    return {LinuxFileSystem(prefix).ToHostPath(*server), ""};
  } catch (const std::exception& e) {
    return {std::nullopt, "The registered component " + *server + " cannot be reached: " +
                              e.what() + "; run `kavconvert register` again"};
  }
}

}  // namespace kav
