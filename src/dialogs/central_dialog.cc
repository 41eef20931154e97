#include "dialogs/central_dialog.h"

#include "conversion/client_project.h"
#include "conversion/server_project.h"
#include "converter/path_checks.h"
#include "dialogs/dialog_factory.h"
#include "dialogs/validation.h"
#include "locale/number_format.h"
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

void FCentral::cmdConvert_Click() {
  if (busy_) return;
  SharedVariables& vars = converter_.vars();
  // A conversion never inherits what an earlier one in this loaded converter found.
  vars.FormulaProjectFile.clear();
  converter_.FormulaComponentsInUse = false;
  converter_.SingleDesignerProject.clear();

  converter_.last_account.reset();
  // Every message from here on goes into the account; it is kept once the checks have passed.
  ConversionAccount account;
  account.dry_run = converter_.dry_run;
  account.single_name = window_->Text(Box::kProjectName);
  account.single_directory = window_->Text(Box::kProjectPath);
  converter_.account = &account;
  struct Detach {
    LoadedConverter& c;
    ~Detach() { c.account = nullptr; }
  } detach{converter_};
  // The target directories' locks and the guard's lists hold for this conversion alone.
  struct Release {
    LoadedConverter& c;
    ~Release() {
      c.target_locks.clear();
      c.guard().Reset();
    }
  } release{converter_};
  if (!IsOK(converter_, *window_)) return;

  busy_ = true;
  window_->SetBusy(true);
  const double start = converter_.clock().Seconds();
  TextTable& texts = converter_.texts();

  // Every message the builders show is one the user must read: the conversion then finished
  // with messages, not cleanly.
  const long boxes_before = converter_.ui().boxes();
  ShowProgress(*progress_, converter_.ui(), 1, 0, 0, texts.GetResourceText(2001));
  const bool client_built = CreateClientProject(converter_, *window_);
  StepProgress(*progress_, converter_.ui(), false);
  ShowProgress(*progress_, converter_.ui(), 1, 0, 0, texts.GetResourceText(2002));
  const bool server_built = CreateServerProject(converter_, *window_);
  StepProgress(*progress_, converter_.ui(), false);
  const bool succeeded = client_built && server_built;
  const bool told = converter_.ui().boxes() != boxes_before;
  converter_.LastOutcome = !succeeded ? ConversionOutcome::kFailed
                           : told     ? ConversionOutcome::kWithMessages
                                      : ConversionOutcome::kClean;
  ShowProgress(*progress_, converter_.ui(), 1, 0, 0,
               texts.GetResourceText(!succeeded ? 2003
                                     : told     ? 2004
                                                : 2000));
  StepProgress(*progress_, converter_.ui(), false);

  const float elapsed = static_cast<float>(converter_.clock().Seconds() - start);
  converter_.ui().MessageBox(
      texts.GetResourceText(1001, {FormatOneDecimal(elapsed, NumericLocaleName())}), Buttons::kOk,
      "Info");

  converter_.account = nullptr;
  // A conversion whose account could not be saved showed that message: it is not a clean one.
  if (!SaveAccount(account) && converter_.LastOutcome == ConversionOutcome::kClean) {
    converter_.LastOutcome = ConversionOutcome::kWithMessages;
  }
  converter_.last_account = std::move(account);

  busy_ = false;
  window_->SetBusy(false);
  if (!succeeded) return;  // the dialog stays open: the user corrects the input or cancels
  vars.ConversionResult = window_->Text(Box::kClientName) + ":" + window_->Text(Box::kServerName);
  CloseDialog();
}

bool FCentral::SaveAccount(ConversionAccount& account) {
  const std::string json = AccountJson(account);
  bool saved = true;
  for (const RoleAccount* role : {&account.client, &account.server}) {
    // A folder the builder could not make gets no account; the other one still does.
    if (!converter_.fs().FolderExists(role->directory)) continue;
    const std::string file = role->directory + "\\" + std::string(kAccountFileName);
    const bool written = Trap(converter_.ui(), "SaveConversionAccount", kThreeBlanks, [&] {
      converter_.fs().WriteFile(file, json);
      return true;
    });
    if (written) account.saved_files.push_back(file);
    saved &= written;
  }
  return saved;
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
