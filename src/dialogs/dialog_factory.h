// Where the dialog windows come from: the Qt windows, or the headless ones of the command line
// and the tests.
#pragma once

#include <memory>

#include "dialogs/central_view.h"

namespace kav {

class FCentral;

// A conversion dialog window that can be shown modally.
class CentralWindow : public CentralView {
 public:
  // Shows the window modally; returns when it has been closed.
  virtual void ShowModal() = 0;
};

class DialogFactory {
 public:
  virtual ~DialogFactory() = default;
  // Creates the conversion dialog window that draws `logic` and forwards its events to it.
  virtual std::unique_ptr<CentralWindow> CreateCentral(FCentral& logic) = 0;
  // Shows the directory chooser modally. There is one chooser instance, created on first use and
  // only hidden when it closes; it leaves its result in SelectedDirectory ("" after Cancel).
  virtual void ShowChooser() = 0;
};

}  // namespace kav
