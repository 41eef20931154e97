// The converter's entry point, as the studio calls it.
#pragma once

#include <string>
#include <string_view>

#include "converter/converter.h"

namespace kav {

// Looks the single project `sSingleName` up in the registry, checks that its project file exists
// and shows the conversion dialog modally. Returns "<client name>:<server name>" as typed when a
// conversion ran, "" when the project is missing, the user cancelled, or an error occurred.
// Nothing escapes: errors end in the trap's message.
std::string ConvertSingleToClientServer(LoadedConverter& converter, std::string_view sSingleName);

}  // namespace kav
