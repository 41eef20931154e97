// Registration of newly built projects under the studio's projects key.
#pragma once

#include <span>
#include <vector>

#include "converter/converter.h"
#include "converter/request.h"
#include "converter/roles.h"

namespace kav {

// Writes "LastTimeChange" (now), "Path", "ProjectType" ("Server"/"Client") and "KavorinVersion"
// ("4.0") under HKLM\Software\Brelmark\Kavorin\4.0\Projects\<name> for the name and directory of
// each role of `roles` in the request, all of them in one batch write: a store that writes batches
// whole (the hive files) rewrites its file once and registers every role or, when it fails, none.
// Other values of the keys stay. An error shows, for each role of the batch in turn, a trap
// message titled with its registration's name, noted in its part of the account, whose project
// is then not built. Gives, per role, whether its four values were written.
std::vector<bool> RegisterProjects(LoadedConverter& converter, const ConversionRequest& request,
                                   std::span<const Role* const> roles);
// The registration of one role; true when all four values were written.
bool WriteRegistry(LoadedConverter& converter, const ConversionRequest& request, const Role& role);
bool WriteServerRegistry(LoadedConverter& converter, const ConversionRequest& request);
bool WriteClientRegistry(LoadedConverter& converter, const ConversionRequest& request);

}  // namespace kav
