// The client builder.
#pragma once

#include "converter/converter.h"
#include "converter/request.h"

namespace kav {

// Builds the client project from the single project, in the request's client directory and
// under its name: its database is a copy of the single project's, opened, pruned to the
// client's tables and text groups, its system entries rewritten; the project gets its Visual
// Basic projects and group file; then everything is closed. `hand_off` receives what the server
// builder needs (the single project's formula project). True when the project is ready to be
// registered; false when its own copy or open failed, or the project is none the studio can use.
bool CreateClientProject(LoadedConverter& converter, const ConversionRequest& request,
                         ClientHandOff& hand_off);

}  // namespace kav
