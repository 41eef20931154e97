#include "conversion/server_project.h"

#include "conversion/project_builder.h"
#include "conversion/server_files.h"
#include "projectdb/index_texts.h"
#include "projectdb/system_entries.h"
#include "projectdb/table_pruning.h"
#include "projectdb/table_sets.h"
#include "runtime/trap.h"

namespace kav {

bool CreateServerProject(LoadedConverter& c, const ConversionRequest& request,
                         const ClientHandOff& client) {
  auto steps = [&] {
    // Each step reports its own failures; the next one runs whatever the result. A project the
    // studio cannot open is not registered.
    Skip([&] { OpenAllServerTables(c); });
    Skip([&] { RemoveServerTables(c); });
    Skip([&] { RemoveServerIndexTexts(c); });
    bool FormulaComponentsInUse = false;
    Skip([&] { WriteServerSystemEntries(c, request, FormulaComponentsInUse); });
    bool designed = false;
    Skip([&] {
      designed = CreateServerDesignerProject(c, request, client, FormulaComponentsInUse);
    });
    return designed;
  };
  return BuildProject(c, request, RoleBuilder{kServerRole, steps, &CloseAllServerTables});
}

}  // namespace kav
