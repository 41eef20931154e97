// Registration of a newly built project under the studio's projects key.
#pragma once

#include "converter/converter.h"
#include "converter/request.h"
#include "converter/roles.h"

namespace kav {

// Writes "LastTimeChange" (now), "Path", "ProjectType" ("Server"/"Client") and "KavorinVersion"
// ("4.0") under HKLM\Software\Brelmark\Kavorin\4.0\Projects\<name>, in one batch write, for the
// role's name and directory of the request. Other values of the key stay. An error ends the
// operation with a trap message titled with its name; a store that writes batches whole (the
// hive files) has then written none of the four. True when all four were written.
bool WriteRegistry(LoadedConverter& converter, const ConversionRequest& request, const Role& role);
bool WriteServerRegistry(LoadedConverter& converter, const ConversionRequest& request);
bool WriteClientRegistry(LoadedConverter& converter, const ConversionRequest& request);

}  // namespace kav
