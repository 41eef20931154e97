/*
 * Both registrations share one routine and differ only in a constant row of data: the error title,
 * the two dialog boxes and the type text. Each value goes to the registry first and then, if an
 * account is being kept, into that account.
 */
#include "roles/registration.h"

#include <string>

#include "core/trap.h"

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
    // The note follows the write, so a value whose write raises is never noted. The account's key
    // carries the "HKLM\\" prefix because the registry call takes the hive separately.
    auto write = [&](std::string_view name, std::string_view value) {
      converter.tools().GetRegistry().WriteValue(Hive::kLocalMachine, key, name, value);
      if (account != nullptr) {
        account->registry.push_back({"HKLM\\" + key, std::string(name), std::string(value)});
      }
    };
    // Read once, so the registry and the account show the same moment; the account takes it as
    // formatted text.
    const auto now = converter.clock().Now();
    converter.tools().GetRegistry().WriteValue(Hive::kLocalMachine, key, "LastTimeChange", now);
    if (account != nullptr) {
      account->registry.push_back({"HKLM\\" + key, "LastTimeChange", FormatLocalDateTime(now)});
    }
    // The path box is read only now, so an error here leaves LastTimeChange already written.
    write("Path", dialog.Text(role.path_box));
    write("ProjectType", role.project_type);
    write("KavorinVersion", "4.0");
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
