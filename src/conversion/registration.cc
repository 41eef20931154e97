/*
 * Turns each role's name and directory into four registry values and hands all the keys to the
 * registry in a single call. A failure of that call is kept and raised again once per role, so
 * that every role gets its own message and its account is marked as not built; after success the
 * written values are noted in the accounts instead. The single-role functions take the same path
 * with a batch of one.
 */
#include "conversion/registration.h"

#include <array>
#include <exception>
#include <string>

#include "converter/roles.h"
#include "runtime/trap.h"

namespace kav {

std::vector<bool> RegisterProjects(LoadedConverter& converter, const ConversionRequest& request,
                                   std::span<const Role* const> roles) {
  if (roles.empty()) return {};
  const std::string changed = FormatLocalDateTime(converter.clock().Now());
  struct Project {
    std::string key;
    std::array<RegistryString, 4> values;
  };
  std::vector<Project> projects;
  // Room for every role is taken at once, so no later emplace_back moves a Project while `project`
  // or a batch entry may still refer into it.
  projects.reserve(roles.size());
  std::vector<RegistryKeyValues> batch;
  for (const Role* role : roles) {
    const ProjectPlace& place = request.*role->place;
    Project& project = projects.emplace_back();
    project.key = std::string(kProjectsKey) + "\\" + place.name;
    project.values = {RegistryString{"LastTimeChange", changed},
                      {"Path", place.directory},
                      {"ProjectType", role->project_type},
                      {"KavorinVersion", "4.0"}};
    batch.push_back({project.key, project.values});
  }
  // One change of the store: each project is registered with all four values, and all of them
  // together, or none.
  std::exception_ptr error;
  try {
    converter.tools().GetRegistry().WriteKeyValues(Hive::kLocalMachine, batch);
  } catch (const std::exception&) {
    error = std::current_exception();
  }
  ConversionAccount* account = converter.account;
  // The loop points `current` at each failed role in turn, so the caller's choice is kept here and
  // put back at the end.
  RoleAccount* const was_current = account != nullptr ? account->current : nullptr;
  for (size_t i = 0; i < roles.size(); ++i) {
    RoleAccount* role_account = account != nullptr ? &(account->*roles[i]->account) : nullptr;
    if (error) {
      // Each role's message goes into its own part of the account, as its builder's do.
      if (account != nullptr) account->current = role_account;
      Trap(converter.ui(), roles[i]->write_registry, kThreeBlanks,
           [&]() -> bool { std::rethrow_exception(error); });
      if (role_account != nullptr) role_account->built = false;
      continue;
    }
    if (role_account == nullptr) continue;
    for (const RegistryString& v : projects[i].values) {
      // The key of the view the values went to (Software\Wow6432Node for a 32-bit studio).
      role_account->registry.push_back(
          {"HKLM\\" + converter.studio_view().Route(Hive::kLocalMachine, projects[i].key),
           std::string(v.name), std::string(v.value)});
    }
  }
  if (account != nullptr) account->current = was_current;
  // The one call decides for every role alike: two roles give {true, true}, or {false, false}
  // after an error.
  return std::vector<bool>(roles.size(), !error);
}

bool WriteRegistry(LoadedConverter& converter, const ConversionRequest& request, const Role& role) {
  const Role* const one[] = {&role};
  // One role in gives one result out, so front() never meets an empty vector.
  return RegisterProjects(converter, request, one).front();
}

bool WriteServerRegistry(LoadedConverter& converter, const ConversionRequest& request) {
  return WriteRegistry(converter, request, kServerRole);
}

bool WriteClientRegistry(LoadedConverter& converter, const ConversionRequest& request) {
  return WriteRegistry(converter, request, kClientRole);
}

}  // namespace kav
