// Table pruning: a new project's database starts as a copy of the single project's and loses
// every plain table that its role does not keep.
#pragma once

#include "converter/converter.h"
#include "converter/roles.h"

namespace kav {

// Deletes, with its rows, every table whose Attributes are exactly 0 (system, hidden and linked
// tables carry flags and always stay) and whose name is neither a key of the role's open-table
// set nor in the role's table list (names compared without regard to case, as the database
// compares them), so that a table the opening did not reach is kept all the same. The table
// definitions are scanned anew after each deletion. True when a scan found nothing more to delete;
// an error ends the pruning with the message
// "<number>     <description>" titled with the role's operation name, and false; what was
// deleted before it stays deleted.
bool RemoveTables(LoadedConverter& converter, const Role& role);

bool RemoveServerTables(LoadedConverter& converter);
bool RemoveClientTables(LoadedConverter& converter);

}  // namespace kav
