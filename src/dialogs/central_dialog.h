// The conversion dialog's logic: its handlers, working on the window through CentralView.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "converter/central_view.h"
#include "converter/converter.h"
#include "dialogs/progress.h"

namespace kav {

class FCentral {
 public:
  explicit FCentral(LoadedConverter& converter) : converter_(converter) {}
  FCentral(const FCentral&) = delete;
  FCentral& operator=(const FCentral&) = delete;

  // The window that draws this dialog; set once, before anything else.
  void AttachWindow(CentralView& window) {
    window_ = &window;
    progress_.emplace(window);
  }
  CentralView& window() { return *window_; }

  // Sets a text box from outside; the first access loads the dialog (Form_Load) before the
  // value is stored.
  void SetBox(Box box, std::string_view text);

  void Form_Load();
  bool InitMe();
  void cmdServerDirectory_Click();
  void cmdClientDirectory_Click();
  void cmdConvert_Click();
  void cmdCancel_Click();
  void CloseDialog();
  // A close request through the window's frame: refused while a conversion runs, else Cancel.
  // True when the window may close.
  bool QueryClose();

  // Proposes a project name for a chosen directory: "" when no such folder exists; `name` when
  // it is not empty or the path resolves to a drive's root ("C:\", "C:\.", "C:\Work\.."); ""
  // when the path ends with a separator; else the resolved folder's own name.
  std::string DeriveProjectName(std::string_view path, std::string_view name);

  bool loaded() const { return loaded_; }
  bool busy() const { return busy_; }
  bool closed() const { return closed_; }
  ProgressDisplay& progress() { return *progress_; }

 private:
  // Saves the account as JSON in both new project folders (those that exist); false, after its
  // message, when a write failed.
  bool SaveAccount(ConversionAccount& account);
  void ChooseDirectory(Box path_box, Box name_box);

  LoadedConverter& converter_;
  CentralView* window_ = nullptr;
  std::optional<ProgressDisplay> progress_;
  bool loaded_ = false;
  bool busy_ = false;
  bool closed_ = false;
};

}  // namespace kav
