#include "conversion/server_project.h"

#include "conversion/project_builder.h"
#include "conversion/registration.h"
#include "conversion/server_files.h"
#include "projectdb/index_texts.h"
#include "projectdb/system_entries.h"
#include "projectdb/table_pruning.h"
#include "projectdb/table_sets.h"
#include "runtime/trap.h"

namespace kav {
namespace {

bool ServerSteps(LoadedConverter& c, CentralView& dialog) {
  // Each step reports its own failures; the next one runs whatever the result. A project the
  // studio does not know, or a client without its group file, is no project it can use.
  Skip([&] { OpenAllServerTables(c); });
  Skip([&] { RemoveServerTables(c); });
  Skip([&] { RemoveServerIndexTexts(c); });
  Skip([&] { WriteServerSystemEntries(c, dialog); });
  bool usable = false;
  Skip([&] { usable = WriteServerRegistry(c, dialog); });
  Skip([&] { CreateServerDesignerProject(c, dialog); });
  return usable;
}

const BuilderRole kServerBuilder{"CreateServerProject",    Box::kServerName, Box::kServerPath,
                                 &LoadedConverter::server, &ServerSteps,     &CloseAllServerTables};

}  // namespace

bool CreateServerProject(LoadedConverter& converter, CentralView& dialog) {
  return BuildProject(converter, dialog, kServerBuilder);
}

}  // namespace kav
