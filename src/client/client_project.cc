#include "client/client_project.h"

#include "client/client_group_file.h"
#include "core/trap.h"
#include "projectdb/index_texts.h"
#include "projectdb/system_entries.h"
#include "projectdb/table_pruning.h"
#include "projectdb/table_sets.h"
#include "roles/project_builder.h"
#include "roles/registration.h"

namespace kav {
namespace {

void ClientSteps(LoadedConverter& c, CentralView& dialog) {
  // Each step reports its own failures; the next one runs whatever the result.
  Skip([&] { OpenAllClientTables(c); });
  Skip([&] { RemoveClientTables(c); });
  Skip([&] { RemoveClientIndexTexts(c); });
  Skip([&] { WriteClientSystemEntries(c, dialog); });
  Skip([&] { WriteClientRegistry(c, dialog); });
  // The designer project as the system entries step read it from the single project's copy.
  Skip([&] { CreateClientDesignerProject(c, dialog, c.SingleDesignerProject); });
}

const BuilderRole kClientBuilder{"CreateClientProject",    Box::kClientName, Box::kClientPath,
                                 &LoadedConverter::client, &ClientSteps,     &CloseAllClientTables};

}  // namespace

bool CreateClientProject(LoadedConverter& converter, CentralView& dialog) {
  return BuildProject(converter, dialog, kClientBuilder);
}

}  // namespace kav
