// The shape shared by the two builders: copy the single project's database under the new name,
// open it, run the role's steps in their fixed order, close.
#pragma once

#include "entry/converter.h"
#include "ui/central_view.h"

namespace kav {

struct BuilderRole {
  const char* procedure;  // title of the builder's own error message
  Box name_box;
  Box path_box;
  RoleState& (LoadedConverter::*state)();
  // The steps after opening, in order; each reports its own failures.
  void (*steps)(LoadedConverter& converter, CentralView& dialog);
};

// Runs the builder of `role`. False when one of its own steps (reading the boxes, the copy, the
// open) raised an error, after that error's message; no later step then runs.
bool BuildProject(LoadedConverter& converter, CentralView& dialog, const BuilderRole& role);

}  // namespace kav
