/*
 * Hands the caller ownership of each new central window, while the chooser stays owned here.
 */
#include "gui/qt_dialogs.h"

#include "gui/central_window.h"
#include "gui/chooser_window.h"

namespace kav {

QtDialogFactory::QtDialogFactory(LoadedConverter& converter) : converter_(converter) {}

// Defined here because deleting the chooser needs its complete type, which the header only
// forward-declares.
QtDialogFactory::~QtDialogFactory() = default;

std::unique_ptr<CentralWindow> QtDialogFactory::CreateCentral(FCentral& logic) {
  return std::make_unique<QtCentralWindow>(logic);
}

void QtDialogFactory::ShowChooser() {
  if (chooser_ == nullptr) chooser_ = std::make_unique<ChooserWindow>(converter_);
  chooser_->ShowModal();
}

}  // namespace kav
