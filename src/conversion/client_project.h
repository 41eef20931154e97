// The client builder.
#pragma once

#include "converter/central_view.h"
#include "converter/converter.h"

namespace kav {

// Builds the client project from the single project, in the directory and under the name typed
// in the dialog: its database is a copy of the single project's, opened, pruned to the client's
// tables and text groups, its system entries rewritten; the project is registered and gets its
// Visual Basic projects and group file (which records the formula project for the server
// builder); then everything is closed. False when its own copy or open failed.
bool CreateClientProject(LoadedConverter& converter, CentralView& dialog);

}  // namespace kav
