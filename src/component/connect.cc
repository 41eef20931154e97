#include "component/connect.h"

#include <memory>

#include "dialogs/central_dialog.h"
#include "dialogs/dialog_factory.h"
#include "runtime/trap.h"

namespace kav {
namespace {

// Checks the single project and fills the dialog's two fields for it.
bool IsOK(LoadedConverter& converter, FCentral& dialog, std::string_view name) {
  return Trap(converter.ui(), "IsOK", kFiveBlanks, [&] {
    const std::string directory = converter.tools().GetRegistry().ReadValue(
        Hive::kLocalMachine, std::string(kProjectsKey) + "\\" + std::string(name), "Path", "");
    if (directory.empty() ||
        !converter.fs().FileExists(directory + "\\" + std::string(name) + ".kav")) {
      TextTable& texts = converter.texts();
      // The very first call of a process has loaded no dialog yet: start the texts here so
      // that the message shows its words.
      if (!texts.started()) texts.Start(converter.tools(), converter.ui(), "IsOK");
      converter.ui().MessageBox(texts.GetResourceText(526), Buttons::kOk, "Information");
      return false;
    }
    dialog.SetBox(Box::kProjectPath, directory);
    dialog.SetBox(Box::kProjectName, name);
    return true;
  });
}

}  // namespace

std::string ConvertSingleToClientServer(LoadedConverter& converter, std::string_view sSingleName) {
  converter.vars().ConversionResult.clear();
  converter.LastOutcome = ConversionOutcome::kNone;
  const bool ran = Trap(converter.ui(), "ConvertSingleToClientServer", kFiveBlanks, [&] {
    if (converter.dialogs == nullptr) return true;
    FCentral dialog(converter);
    std::unique_ptr<CentralWindow> window = converter.dialogs->CreateCentral(dialog);
    dialog.AttachWindow(*window);
    if (IsOK(converter, dialog, sSingleName)) window->ShowModal();
    return true;
  });
  if (!ran) converter.vars().ConversionResult.clear();
  return converter.vars().ConversionResult;
}

}  // namespace kav
