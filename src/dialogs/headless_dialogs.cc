#include "dialogs/headless_dialogs.h"

#include "converter/converter.h"
#include "dialogs/central_dialog.h"

namespace kav {

void HeadlessCentralWindow::SetProgress(float minimum, float maximum, float value) {
  minimum_ = minimum;
  maximum_ = maximum;
  value_ = value;
}

void HeadlessCentralWindow::SetInfo(std::string_view text) {
  info_ = std::string(text);
  if (progress_ != nullptr) {
    std::fprintf(progress_, "%s\n", info_.c_str());
    std::fflush(progress_);
  }
}

void HeadlessCentralWindow::ShowModal() {
  SetText(Box::kServerName, inputs_.server_name);
  SetText(Box::kServerPath, inputs_.server_path);
  SetText(Box::kClientName, inputs_.client_name);
  SetText(Box::kClientPath, inputs_.client_path);
  logic_.cmdConvert_Click();
  if (!closed_) logic_.cmdCancel_Click();
}

std::unique_ptr<CentralWindow> HeadlessDialogFactory::CreateCentral(FCentral& logic) {
  auto window = std::make_unique<HeadlessCentralWindow>(logic, inputs_, progress_);
  last_window_ = window.get();
  return window;
}

void HeadlessDialogFactory::ShowChooser() { converter_.vars().SelectedDirectory.clear(); }

}  // namespace kav
