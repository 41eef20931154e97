// The server builder.
#pragma once

#include "converter/converter.h"
#include "converter/request.h"

namespace kav {

// Builds the server project from the single project, in the request's server directory and
// under its name: its database is a copy of the single project's, opened, pruned to the
// server's tables and text groups, its system entries rewritten; the project gets its Visual
// Basic project (the formula project the client builder found, else the studio's template);
// then everything is closed. True when the project is ready to be registered; false when its
// own copy or open failed (after the message), or the project is none the studio can use.
bool CreateServerProject(LoadedConverter& converter, const ConversionRequest& request,
                         const ClientHandOff& client);

}  // namespace kav
