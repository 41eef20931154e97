// The server project's Visual Basic project: the single project's formula project under the
// server's name, or the server template's project file and formula class.
#pragma once

#include "converter/converter.h"
#include "converter/request.h"

namespace kav {

// Route A when the client's FormulaProjectFile names an existing file: the formula project is
// copied into the server directory as <server name>.vbp and the formula identifiers in the open
// server database are renamed. Route B otherwise: "%ProjectName%.vbp" and "CFormulas.cls" of
// ServerTemplatePath (the single project's KaFormula\CFormulas.cls when FormulaComponentsInUse).
// Every step that fails is skipped, after its message. False when a file of the server's
// project could not be written.
bool CreateServerDesignerProject(LoadedConverter& converter, const ConversionRequest& request,
                                 const ClientHandOff& client, bool FormulaComponentsInUse);

}  // namespace kav
