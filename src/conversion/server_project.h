// The server builder.
#pragma once

#include "converter/central_view.h"
#include "converter/converter.h"

namespace kav {

// Builds the server project from the single project, in the directory and under the name typed
// in the dialog: its database is a copy of the single project's, opened, pruned to the server's
// tables and text groups, its system entries rewritten; the project is registered and gets its
// Visual Basic project; then everything is closed. Runs after the client builder, whose record
// of the formula project it uses. False when its own copy or open failed (after the message).
bool CreateServerProject(LoadedConverter& converter, CentralView& dialog);

}  // namespace kav
