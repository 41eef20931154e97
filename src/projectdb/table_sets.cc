#include "projectdb/table_sets.h"

#include <string>

#include "runtime/error.h"
#include "runtime/trap.h"

namespace kav {

TableSet& TablesOf(LoadedConverter& converter, const Role& role) {
  RoleState& state = (converter.*role.state)();
  if (!state.tables) state.tables.emplace();
  return *state.tables;
}

Recordset& OpenTable(LoadedConverter& converter, const Role& role, std::string_view table) {
  Recordset* recordset = TablesOf(converter, role).Find(table);
  if (recordset == nullptr) Raise(err::kTableNotFound, "Table not open: " + std::string(table));
  return *recordset;
}

Database& RoleDatabase(LoadedConverter& converter, const Role& role) {
  RoleState& state = (converter.*role.state)();
  if (!state.database) {
    Raise(err::kObjectNotSet, "Object variable not set: " + std::string(role.database_variable));
  }
  return *state.database;
}

bool OpenAllTables(LoadedConverter& converter, const Role& role) {
  // A table the project lacks (an older project, say) is reported and passed over, so that the
  // later steps still work on every table that is there: a client must not keep the server's
  // index texts because its text flags are missing. Any other failure ends the opening.
  bool all_opened = true;
  const bool ran = Trap(converter.ui(), role.open_all_tables, kFiveBlanks, [&] {
    TableSet& tables = TablesOf(converter, role);
    tables.Clear();
    for (std::string_view name : role.tables) {
      std::unique_ptr<Recordset> recordset;
      try {
        recordset = RoleDatabase(converter, role).OpenRecordset(name);
      } catch (const RuntimeError& e) {
        if (e.number() != err::kTableNotFound) throw;
        converter.ui().MessageBox(TrapText(e.number(), kFiveBlanks, e.description()), Buttons::kOk,
                                  role.open_all_tables);
        all_opened = false;
      }
      if (recordset) tables.Add(std::string(name), std::move(recordset));
    }
    return true;
  });
  return ran && all_opened;
}

void CloseAllTables(LoadedConverter& converter, const Role& role) {
  RoleState& state = (converter.*role.state)();
  if (state.tables) {
    for (auto& entry : state.tables->entries()) {
      Skip([&] { entry.second->Close(); });
    }
  }
  if (state.database) {
    // Closing commits the role's one transaction; when that fails, every change of the role is
    // gone, and the user must hear of it rather than take the copy for a finished project.
    Trap(converter.ui(), role.close_all_tables, kFiveBlanks, [&] {
      state.database->Close();
      return true;
    });
  }
  // Recordsets go before the database they belong to.
  state.tables.reset();
  state.database.reset();
}

bool OpenAllServerTables(LoadedConverter& converter) {
  return OpenAllTables(converter, kServerRole);
}
bool OpenAllClientTables(LoadedConverter& converter) {
  return OpenAllTables(converter, kClientRole);
}
void CloseAllServerTables(LoadedConverter& converter) { CloseAllTables(converter, kServerRole); }
void CloseAllClientTables(LoadedConverter& converter) { CloseAllTables(converter, kClientRole); }

}  // namespace kav
