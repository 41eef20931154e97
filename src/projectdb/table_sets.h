// A role's open-table set: the tables the role keeps, each held open as a dynaset while the
// builder works. Opening fills the set from the role's list; closing releases the recordsets,
// the database and the set, whatever fails on the way.
#pragma once

#include <string_view>

#include "converter/converter.h"
#include "converter/roles.h"

namespace kav {

// Empties the role's set (creating it when absent) and opens a dynaset over each table of the
// role's list, in list order, adding it under the table's name. True when every table was
// opened. A table the database lacks (3078) is reported, "<number>     <description>" titled
// with the role's operation name, and the opening goes on with the next one, so that the set
// holds every listed table that exists. Any other failure ends the opening there (the set keeps
// the tables opened before it) with the same kind of message. The result is then false.
bool OpenAllTables(LoadedConverter& converter, const Role& role);
// Closes every recordset of the set in key order (one that fails is passed over without a
// message), then the database, which commits the role's changes. A commit that fails has lost
// them: its error is shown as "<number>     <description>" titled with the role's operation name.
// The handle and the set are none afterwards.
void CloseAllTables(LoadedConverter& converter, const Role& role);

bool OpenAllServerTables(LoadedConverter& converter);
bool OpenAllClientTables(LoadedConverter& converter);
void CloseAllServerTables(LoadedConverter& converter);
void CloseAllClientTables(LoadedConverter& converter);

// The role's open-table set, created empty at its first use.
TableSet& TablesOf(LoadedConverter& converter, const Role& role);
// The open recordset of `table` in the role's set. Raises 3078 naming the table when the set
// holds none of that name (the opening stopped before it, or the tables are closed).
Recordset& OpenTable(LoadedConverter& converter, const Role& role, std::string_view table);
// The role's open database. Raises 91 naming the handle when none is open.
Database& RoleDatabase(LoadedConverter& converter, const Role& role);

}  // namespace kav
