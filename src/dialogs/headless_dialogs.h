// The dialogs without a window: the command line's conversion and the tests'. The four input
// boxes are filled from given values (a value left out is an empty box) and Start is pressed;
// the status line goes to a stream as the window would show it.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "dialogs/dialog_factory.h"

namespace kav {

class LoadedConverter;

struct HeadlessInputs {
  std::string server_name, server_path, client_name, client_path;
};

// A conversion dialog on plain strings.
class HeadlessCentralWindow : public CentralWindow {
 public:
  HeadlessCentralWindow(FCentral& logic, HeadlessInputs inputs, std::FILE* progress)
      : logic_(logic), inputs_(std::move(inputs)), progress_(progress) {}

  std::string Text(Box box) override { return boxes_[static_cast<int>(box)]; }
  void SetText(Box box, std::string_view text) override {
    boxes_[static_cast<int>(box)] = std::string(text);
  }
  void SetFocus(Box box) override { focus_ = box; }
  void SetProgress(float minimum, float maximum, float value) override;
  void SetInfo(std::string_view text) override;
  void SetBusy(bool busy) override { busy_ = busy; }
  void Close() override { closed_ = true; }
  // Fills the four inputs, presses Start once, and returns: a window nobody can type into ends
  // after its first try.
  void ShowModal() override;

  FCentral& logic() { return logic_; }
  std::optional<Box> focus() const { return focus_; }
  bool closed() const { return closed_; }
  float progress_value() const { return value_; }
  float progress_maximum() const { return maximum_; }
  const std::string& info() const { return info_; }

 private:
  FCentral& logic_;
  HeadlessInputs inputs_;
  std::FILE* progress_;
  std::string boxes_[6];
  std::optional<Box> focus_;
  std::string info_;
  float minimum_ = 0, maximum_ = 100, value_ = 0;
  bool busy_ = false;
  bool closed_ = false;
};

class HeadlessDialogFactory : public DialogFactory {
 public:
  // `progress` receives the status lines (nullptr: nowhere).
  HeadlessDialogFactory(LoadedConverter& converter, HeadlessInputs inputs, std::FILE* progress)
      : converter_(converter), inputs_(std::move(inputs)), progress_(progress) {}

  std::unique_ptr<CentralWindow> CreateCentral(FCentral& logic) override;
  // There is no chooser without a window: it answers as Cancel does.
  void ShowChooser() override;

  // The window of the last CreateCentral, while it lives (for tests).
  HeadlessCentralWindow* last_window() const { return last_window_; }

 private:
  LoadedConverter& converter_;
  HeadlessInputs inputs_;
  std::FILE* progress_;
  HeadlessCentralWindow* last_window_ = nullptr;
};

}  // namespace kav
