#include "conversion/client_project.h"

#include <string>

#include "conversion/client_group_file.h"
#include "conversion/project_builder.h"
#include "conversion/single_project_files.h"
#include "projectdb/index_texts.h"
#include "projectdb/system_entries.h"
#include "projectdb/table_pruning.h"
#include "projectdb/table_sets.h"
#include "runtime/trap.h"

namespace kav {

bool CreateClientProject(LoadedConverter& c, const ConversionRequest& request,
                         ClientHandOff& hand_off) {
  hand_off = ClientHandOff{};
  auto steps = [&] {
    // Each step reports its own failures; the next one runs whatever the result. A project the
    // studio cannot open is not registered.
    Skip([&] { OpenAllClientTables(c); });
    Skip([&] { RemoveClientTables(c); });
    Skip([&] { RemoveClientIndexTexts(c); });
    std::string SingleDesignerProject;
    Skip([&] { WriteClientSystemEntries(c, request, SingleDesignerProject); });
    // The designer project as the single project's database names it is known now; its members
    // join the files that no write may touch (the usual names were protected when the input
    // was checked).
    Skip([&] {
      if (!FindsMoreThanTheUsualNames(request.single.name, SingleDesignerProject)) return;
      c.guard().Protect(FindSingleProjectFiles(c, request.single.directory, request.single.name,
                                               SingleDesignerProject)
                            .files);
    });
    // The designer project as the system entries step read it from the single project's copy.
    bool designed = false;
    Skip([&] {
      designed = CreateClientDesignerProject(c, request, SingleDesignerProject, hand_off);
    });
    return designed;
  };
  return BuildProject(c, request, RoleBuilder{kClientRole, steps, &CloseAllClientTables});
}

}  // namespace kav
