#include "dialogs/central_dialog.h"

#include <functional>
#include <utility>

#include "conversion/conversion.h"
#include "converter/path_checks.h"
#include "dialogs/dialog_factory.h"
#include "runtime/trap.h"

namespace kav {

void FCentral::SetBox(Box box, std::string_view text) {
  if (!loaded_) Form_Load();
  window_->SetText(box, text);
}

void FCentral::Form_Load() {
  loaded_ = true;
  InitMe();
}

bool FCentral::InitMe() {
  converter_.texts().Start(converter_.tools(), converter_.ui(), "InitMe");
  return Trap(converter_.ui(), "InitMe", kFiveBlanks, [&] {
    window_->ApplyTexts(converter_.texts());
    return true;
  });
}

std::string FCentral::DeriveProjectName(std::string_view path, std::string_view name) {
  if (!converter_.fs().FolderExists(path)) return "";
  // Judged by the folder the path reaches, not by its text: "C:\\." is the drive's root, and
  // "." or ".." is no name for a project.
  const std::optional<WindowsPath> folder = ResolveFolderPath(converter_.fs(), path);
  if (!name.empty() || (folder && folder->components.empty())) return std::string(name);
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) return "";
  if (folder) return folder->components.back();
  const size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void FCentral::ChooseDirectory(Box path_box, Box name_box) {
  if (busy_ || converter_.dialogs == nullptr) return;
  converter_.dialogs->ShowChooser();
  const std::string chosen = converter_.vars().SelectedDirectory;
  if (chosen.empty()) return;
  window_->SetText(path_box, chosen);
  std::string name = DeriveProjectName(chosen, window_->Text(name_box));
  if (!name.empty()) window_->SetText(name_box, name);
}

void FCentral::cmdServerDirectory_Click() { ChooseDirectory(Box::kServerPath, Box::kServerName); }
void FCentral::cmdClientDirectory_Click() { ChooseDirectory(Box::kClientPath, Box::kClientName); }

namespace {

// The conversion's progress on the dialog's bar and status line.
class DialogProgress : public ConversionProgress {
 public:
  DialogProgress(ProgressDisplay& display, UserInterface& ui, std::function<void()> started)
      : display_(display), ui_(ui), started_(std::move(started)) {}
  void Started() override { started_(); }
  void Show(int32_t maximum, int32_t minimum, int32_t value, std::string_view text) override {
    ShowProgress(display_, ui_, maximum, minimum, value, text);
  }
  void Step() override { StepProgress(display_, ui_, false); }

 private:
  ProgressDisplay& display_;
  UserInterface& ui_;
  std::function<void()> started_;
};

}  // namespace

ConversionRequest FCentral::Request() {
  ConversionRequest request;
  request.single = {window_->Text(Box::kProjectName), window_->Text(Box::kProjectPath)};
  request.server = {window_->Text(Box::kServerName), window_->Text(Box::kServerPath)};
  request.client = {window_->Text(Box::kClientName), window_->Text(Box::kClientPath)};
  return request;
}

void FCentral::cmdConvert_Click() {
  if (busy_) return;
  const ConversionRequest request = Request();
  DialogProgress progress(*progress_, converter_.ui(), [&] {
    busy_ = true;
    window_->SetBusy(true);
  });
  const ConversionResult result = Convert(converter_, request, progress);
  if (result.focus) window_->SetFocus(*result.focus);
  if (!busy_) return;  // refused or cancelled before anything was built

  busy_ = false;
  window_->SetBusy(false);
  // The dialog stays open after a failed build: the user corrects the input or cancels.
  if (result.outcome == ConversionOutcome::kFailed) return;
  converter_.vars().ConversionResult = request.client.name + ":" + request.server.name;
  CloseDialog();
}

void FCentral::cmdCancel_Click() {
  if (busy_) return;
  CloseDialog();
}

bool FCentral::QueryClose() {
  if (busy_) return false;
  closed_ = true;
  return true;
}

void FCentral::CloseDialog() {
  closed_ = true;
  window_->Close();
}

}  // namespace kav
