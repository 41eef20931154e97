// The shape shared by the two builders: copy the single project's database under the new name,
// open it, run the role's steps in their fixed order, close.
#pragma once

#include <functional>

#include "converter/converter.h"
#include "converter/request.h"
#include "converter/roles.h"

namespace kav {

// A role's builder: the role, its steps after opening, in order, up to but not including the
// close (each reports its own failures; false when one of them left a project the studio cannot
// use: a file of its Visual Basic project, its group file), and the close of its tables and
// database, which commits its work.
struct RoleBuilder {
  const Role& role;
  std::function<bool()> steps;
  void (*close)(LoadedConverter& converter);
};

// Runs the builder of `role` for `request`. False when one of its own steps (the copy, the open)
// raised an error, after that error's message; no later step then runs.
//
// The role's database changes form one transaction: when a call on the database met a fault of
// the platform during the steps (each step has reported its own), the transaction is rolled back,
// so the new project file stays a plain copy of the single project's rather than half a role's
// work, and the builder returns false. A condition of the data (IsDataCondition: a missing table,
// a Null) is reported by its step and the work goes on. The builder returns false as well when
// the closing commit fails, or when a step reports that it left no usable project (`steps`
// returns false). True means the project is ready to be registered (RegisterProjects), which
// the caller does once both roles are built; a role that was not built is not registered: its
// files stay in its folder, and its account there says "built": false.
bool BuildProject(LoadedConverter& converter, const ConversionRequest& request,
                  const RoleBuilder& builder);

}  // namespace kav
