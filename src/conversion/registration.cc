#include "conversion/registration.h"

#include <string>

#include "converter/roles.h"
#include "runtime/trap.h"

namespace kav {

bool WriteRegistry(LoadedConverter& converter, const ConversionRequest& request, const Role& role) {
  return Trap(converter.ui(), role.write_registry, kThreeBlanks, [&] {
    const ProjectPlace& place = request.*role.place;
    const std::string key = std::string(kProjectsKey) + "\\" + place.name;
    RoleAccount* account = Noting(converter);
    const std::string changed = FormatLocalDateTime(converter.clock().Now());
    const std::string path = place.directory;
    // One change of the store: a project is registered with all four values or not at all.
    const RegistryString values[] = {{"LastTimeChange", changed},
                                     {"Path", path},
                                     {"ProjectType", role.project_type},
                                     {"KavorinVersion", "4.0"}};
    converter.tools().GetRegistry().WriteValues(Hive::kLocalMachine, key, values);
    if (account != nullptr) {
      for (const RegistryString& v : values) {
        // The key of the view the values went to (Software\Wow6432Node for a 32-bit studio).
        account->registry.push_back(
            {"HKLM\\" + converter.studio_view().Route(Hive::kLocalMachine, key),
             std::string(v.name), std::string(v.value)});
      }
    }
    return true;
  });
}

bool WriteServerRegistry(LoadedConverter& converter, const ConversionRequest& request) {
  return WriteRegistry(converter, request, kServerRole);
}

bool WriteClientRegistry(LoadedConverter& converter, const ConversionRequest& request) {
  return WriteRegistry(converter, request, kClientRole);
}

}  // namespace kav
