/*
 * Runs one conversion request from lookup to modal dialog and returns the text left in the
 * converter's ConversionResult.
 */
#include "component/connect.h"

#include <memory>
#include <optional>
#include <string>

#include "conversion/conversion.h"
#include "dialogs/central_dialog.h"
#include "dialogs/dialog_factory.h"
#include "runtime/trap.h"

namespace kav {

std::string ConvertSingleToClientServer(LoadedConverter& converter, std::string_view sSingleName) {
  // Clears what an earlier call left, since the early exits below return this field untouched.
  converter.vars().ConversionResult.clear();
  converter.LastOutcome = ConversionOutcome::kNone;
  const bool ran = Trap(converter.ui(), "ConvertSingleToClientServer", kFiveBlanks, [&] {
    if (converter.dialogs == nullptr) return true;
    FCentral dialog(converter);
    // Declared after dialog, so the window is destroyed first.
    std::unique_ptr<CentralWindow> window = converter.dialogs->CreateCentral(dialog);
    dialog.AttachWindow(*window);
    // The single project is checked and fills the dialog's two fields for it.
    const std::optional<std::string> directory = FindSingleProject(converter, sSingleName);
    if (!directory) return true;
    dialog.SetBox(Box::kProjectPath, *directory);
    dialog.SetBox(Box::kProjectName, sSingleName);
    window->ShowModal();
    return true;
  });
  // Drops a result that was set before an error interrupted the dialog.
  if (!ran) converter.vars().ConversionResult.clear();
  return converter.vars().ConversionResult;
}

}  // namespace kav
