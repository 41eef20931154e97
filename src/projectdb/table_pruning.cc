#include "projectdb/table_pruning.h"

#include <algorithm>
#include <string>
#include <vector>

#include "locale/code_page.h"
#include "projectdb/table_sets.h"
#include "runtime/trap.h"

namespace kav {
namespace {

// The database matches table names without regard to case, so a listed table stored in another
// spelling is the one the role opened (or would have opened): it stays. Tables the opening did
// not reach stay too, so an incomplete open never costs the role a table it keeps.
bool Keeps(const Role& role, TableSet& tables, const std::string& name) {
  auto same = [&](std::string_view listed) { return EqualsNoCase(listed, name); };
  return std::any_of(role.tables.begin(), role.tables.end(), same) ||
         std::any_of(tables.entries().begin(), tables.entries().end(),
                     [&](const auto& entry) { return same(entry.first); });
}

}  // namespace

bool RemoveTables(LoadedConverter& converter, const Role& role) {
  return Trap(converter.ui(), role.remove_tables, kFiveBlanks, [&] {
    TableSet& tables = TablesOf(converter, role);
    Database& database = RoleDatabase(converter, role);
    RoleAccount* account = Noting(converter);
    std::vector<TableDef> defs = database.TableDefs();
    if (account != nullptr) {
      // A table the role lists and the single project lacks leaves the new project without it.
      for (std::string_view listed : role.tables) {
        auto same = [&](const TableDef& def) { return EqualsNoCase(def.name, listed); };
        if (std::none_of(defs.begin(), defs.end(), same)) {
          account->NotePassedOver(passed_over::kMissingTable, std::string(listed));
        }
      }
    }
    bool deleted = true;
    while (deleted) {
      deleted = false;
      for (const TableDef& def : defs) {
        if (def.attributes == 0 && !Keeps(role, tables, def.name)) {
          database.DeleteTableDef(def.name);
          if (account != nullptr) account->tables_removed.push_back(def.name);
          // The collection changed under the scan: start it again.
          deleted = true;
          break;
        }
      }
      if (deleted) defs = database.TableDefs();
    }
    if (account != nullptr) {
      for (const TableDef& def : defs) {
        if (def.attributes != table_attr::kSystemObject) account->tables_kept.push_back(def.name);
      }
    }
    return true;
  });
}

bool RemoveServerTables(LoadedConverter& converter) { return RemoveTables(converter, kServerRole); }
bool RemoveClientTables(LoadedConverter& converter) { return RemoveTables(converter, kClientRole); }

}  // namespace kav
