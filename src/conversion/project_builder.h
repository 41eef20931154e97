// The shape shared by the two builders: copy the single project's database under the new name,
// open it, run the role's steps in their fixed order, close.
#pragma once

#include "converter/central_view.h"
#include "converter/converter.h"

namespace kav {

struct BuilderRole {
  const char* procedure;  // title of the builder's own error message
  Box name_box;
  Box path_box;
  RoleState& (LoadedConverter::*state)();
  // The steps after opening, in order, up to but not including the close; each reports its own
  // failures. False when one of them left a project the studio cannot use (its registration,
  // its group file).
  bool (*steps)(LoadedConverter& converter, CentralView& dialog);
  // Closes the role's tables and database, committing its work.
  void (*close)(LoadedConverter& converter);
};

// Runs the builder of `role`. False when one of its own steps (reading the boxes, the copy, the
// open) raised an error, after that error's message; no later step then runs.
//
// The role's database changes form one transaction: when a call on the database met a fault of
// the platform during the steps (each step has reported its own), the transaction is rolled back,
// so the new project file stays a plain copy of the single project's rather than half a role's
// work, and the builder returns false. A condition of the data (IsDataCondition: a missing table,
// a Null) is reported by its step and the work goes on. The builder returns false as well when
// the closing commit fails, or when a step reports that it left no usable project
// (`steps` returns false: the registration or the group file failed).
bool BuildProject(LoadedConverter& converter, CentralView& dialog, const BuilderRole& role);

}  // namespace kav
