// Registration of a newly built project under the studio's projects key.
#pragma once

#include "core/central_view.h"
#include "core/converter.h"

namespace kav {

// Writes "LastTimeChange" (now), "Path", "ProjectType" ("Server"/"Client") and "KavorinVersion"
// ("4.0") under HKLM\Software\Brelmark\Kavorin\4.0\Projects\<name>, in this order, for the name
// and directory typed in the dialog. Other values of the key stay. An error ends the operation
// with a trap message titled with its name; values written before it stay. True when all four
// were written.
bool WriteServerRegistry(LoadedConverter& converter, CentralView& dialog);
bool WriteClientRegistry(LoadedConverter& converter, CentralView& dialog);

}  // namespace kav
