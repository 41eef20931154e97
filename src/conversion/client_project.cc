#include "conversion/client_project.h"

#include "conversion/client_group_file.h"
#include "conversion/project_builder.h"
#include "conversion/registration.h"
#include "conversion/single_project_files.h"
#include "converter/central_view.h"
#include "projectdb/index_texts.h"
#include "projectdb/system_entries.h"
#include "projectdb/table_pruning.h"
#include "projectdb/table_sets.h"
#include "runtime/trap.h"

namespace kav {
namespace {

bool ClientSteps(LoadedConverter& c, CentralView& dialog) {
  // Each step reports its own failures; the next one runs whatever the result. A project the
  // studio does not know, or a client without its group file, is no project it can use.
  Skip([&] { OpenAllClientTables(c); });
  Skip([&] { RemoveClientTables(c); });
  Skip([&] { RemoveClientIndexTexts(c); });
  Skip([&] { WriteClientSystemEntries(c, dialog); });
  // The designer project as the single project's database names it is known now; its members
  // join the files that no write may touch.
  Skip([&] {
    c.guard().Protect(FindSingleProjectFiles(c, dialog.Text(Box::kProjectPath),
                                             dialog.Text(Box::kProjectName),
                                             c.SingleDesignerProject)
                          .files);
  });
  bool usable = false;
  Skip([&] { usable = WriteClientRegistry(c, dialog); });
  // The designer project as the system entries step read it from the single project's copy.
  bool designed = false;
  Skip([&] { designed = CreateClientDesignerProject(c, dialog, c.SingleDesignerProject); });
  return usable && designed;
}

const BuilderRole kClientBuilder{"CreateClientProject",    Box::kClientName, Box::kClientPath,
                                 &LoadedConverter::client, &ClientSteps,     &CloseAllClientTables};

}  // namespace

bool CreateClientProject(LoadedConverter& converter, CentralView& dialog) {
  return BuildProject(converter, dialog, kClientBuilder);
}

}  // namespace kav
