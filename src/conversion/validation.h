// The validation of a conversion's inputs (IsOK of the conversion dialog).
#pragma once

#include <optional>

#include "converter/request.h"

namespace kav {

class LoadedConverter;

// Refuses first, for both roles, a path or name that no target can hold (CheckPathIsFolderPath,
// CheckNameIsFileName). Then checks the server inputs, creates the server directory, then the
// same for the client, then
// that the three project names differ (without regard to case) and that the studio's server
// template exists. Stops at the first failure with its message box (title "Information"; the
// questions about a directory that is not empty have OK and Cancel, title "Question") and names
// in `focus` the box concerned, where there is one. A server or client directory that is the single
// project's own directory (however spelt, through whatever drive) is refused with text 810; server
// and client may share one. True, with ServerTemplatePath set to
// <studio>\Templates\Projects\Server2, when all is well. Run-time errors are trapped (title "IsOK")
// and give false. The directories created stay when a later check fails.
bool IsOK(LoadedConverter& c, const ConversionRequest& request, std::optional<Box>& focus);

}  // namespace kav
