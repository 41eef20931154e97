// The dialog windows of the desktop: the Qt conversion dialog and the one Qt directory chooser.
#pragma once

#include <memory>

#include "dialogs/dialog_factory.h"

namespace kav {

class ChooserWindow;
class LoadedConverter;

class QtDialogFactory : public DialogFactory {
 public:
  // A QApplication must exist while the factory makes or shows windows.
  explicit QtDialogFactory(LoadedConverter& converter);
  ~QtDialogFactory() override;

  std::unique_ptr<CentralWindow> CreateCentral(FCentral& logic) override;
  // Shows the chooser modally: made on first use, then the same window again each time.
  void ShowChooser() override;

  // The chooser window, or nullptr before its first use.
  ChooserWindow* chooser() const { return chooser_.get(); }

 private:
  LoadedConverter& converter_;
  std::unique_ptr<ChooserWindow> chooser_;
};

}  // namespace kav
