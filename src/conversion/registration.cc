#include "conversion/registration.h"

#include <string>

#include "runtime/trap.h"

namespace kav {
namespace {

struct RegistrationRole {
  const char* procedure;
  Box name_box;
  Box path_box;
  const char* project_type;
};

constexpr RegistrationRole kServerRegistration{"WriteServerRegistry", Box::kServerName,
                                               Box::kServerPath, "Server"};
constexpr RegistrationRole kClientRegistration{"WriteClientRegistry", Box::kClientName,
                                               Box::kClientPath, "Client"};

bool WriteRegistry(LoadedConverter& converter, CentralView& dialog, const RegistrationRole& role) {
  return Trap(converter.ui(), role.procedure, kThreeBlanks, [&] {
    const std::string key = std::string(kProjectsKey) + "\\" + dialog.Text(role.name_box);
    RoleAccount* account = Noting(converter);
    const std::string changed = FormatLocalDateTime(converter.clock().Now());
    const std::string path = dialog.Text(role.path_box);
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

}  // namespace

bool WriteServerRegistry(LoadedConverter& converter, CentralView& dialog) {
  return WriteRegistry(converter, dialog, kServerRegistration);
}

bool WriteClientRegistry(LoadedConverter& converter, CentralView& dialog) {
  return WriteRegistry(converter, dialog, kClientRegistration);
}

}  // namespace kav
