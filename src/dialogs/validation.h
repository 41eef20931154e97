// The conversion dialog's input validation (IsOK of FCentral).
#pragma once

namespace kav {

class CentralView;
class LoadedConverter;

// Refuses first, for both roles, a path or name that no target can hold (CheckPathIsFolderPath,
// CheckNameIsFileName). Then checks the server inputs, creates the server directory, then the
// same for the client, then
// that the three project names differ (without regard to case) and that the studio's server
// template exists. Stops at the first failure with its message box (title "Information"; the
// questions about a directory that is not empty have OK and Cancel, title "Question") and moves
// the focus to the box concerned. A server or client directory that is the single project's own
// directory (however spelt, through whatever drive) is refused with text 810; server and client
// may share one. True, with ServerTemplatePath set to <studio>\Templates\Projects\Server2, when
// all is well. Run-time errors are trapped (title "IsOK") and give false. The directories created
// stay when a later check fails.
bool IsOK(LoadedConverter& c, CentralView& view);

}  // namespace kav
