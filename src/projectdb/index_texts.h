// Index text pruning: each role drops the text groups of the types it does not keep, with the
// texts filed directly in them. The server gives the texts of type 0 a fresh, empty top-level
// group that bears the old top-level group's name.
#pragma once

#include <cstdint>

#include "converter/converter.h"
#include "converter/roles.h"

namespace kav {

// Removes each type of the role's list in its order; a failing type does not stop the next.
// True at the end; an error of its own is shown titled with the role's operation name.
bool RemoveIndexTexts(LoadedConverter& converter, const Role& role);

// Deletes every TidxGroups record whose Type is `type` (wherever it sits in the tree; groups of
// other types inside it stay), then every TidxTexts record whose ParentID names one of them.
// Server and type 0: then appends a group (ParentID 0, Name of the last top-level type-0 group
// deleted or "", Type 0, Rename True, Delete False, Parameter 0) whose ID the table supplies.
// Recordsets come from the role's open-table set. True at the end; an error ends the call with
// "<number>     <description>" titled with the role's operation name, and false; what was deleted
// stays deleted.
bool RemoveIndexTextType(LoadedConverter& converter, const Role& role, int32_t type);

bool RemoveServerIndexTexts(LoadedConverter& converter);
bool RemoveClientIndexTexts(LoadedConverter& converter);
bool RemoveServerIndextTextType(LoadedConverter& converter, int32_t type);
bool RemoveClientIndextTextType(LoadedConverter& converter, int32_t type);

}  // namespace kav
