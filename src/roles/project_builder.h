// The shape shared by the two builders: copy the single project's database under the new name,
// open it, run the role's steps in their fixed order, close.
#pragma once

#include "core/central_view.h"
#include "core/converter.h"

namespace kav {

struct BuilderRole {
  const char* procedure;  // title of the builder's own error message
  Box name_box;
  Box path_box;
  RoleState& (LoadedConverter::*state)();
  // The steps after opening, in order, up to but not including the close; each reports its own
  // failures.
  void (*steps)(LoadedConverter& converter, CentralView& dialog);
  // Closes the role's tables and database, committing its work.
  void (*close)(LoadedConverter& converter);
};

// Runs the builder of `role`. False when one of its own steps (reading the boxes, the copy, the
// open) raised an error, after that error's message; no later step then runs.
//
// The role's database changes form one transaction: when any call on the database raised an
// error during the steps (each step has reported its own), the transaction is rolled back, so the
// new project file stays a plain copy of the single project's rather than half a role's work, and
// the builder returns false. It returns false as well when the closing commit fails.
bool BuildProject(LoadedConverter& converter, CentralView& dialog, const BuilderRole& role);

}  // namespace kav
