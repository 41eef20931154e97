// The window of the conversion dialog FCentral: draws the dialog's state on widgets and forwards
// its buttons and close requests to the dialog's logic (ui/central_dialog.h).
//
// Controls carry their names as object names ("txtServerName", "lbl_5", "lin_0", ...), their text
// ids in the dynamic property "Tag" and their kind in "Kind". The layout is the dialog's twips
// layout at the screen's logical resolution.
#pragma once

#include <QDialog>
#include <array>
#include <vector>

#include "dialogs/dialog_factory.h"
#include "gui/widget_texts.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kav {

class FCentral;

class QtCentralWindow : public QDialog, public CentralWindow {
  Q_OBJECT

 public:
  explicit QtCentralWindow(FCentral& logic, QWidget* parent = nullptr);
  ~QtCentralWindow() override;

  // CentralWindow.
  std::string Text(Box box) override;
  void SetText(Box box, std::string_view text) override;
  void SetFocus(Box box) override;
  // The bar shows (value - minimum) / (maximum - minimum) of its length; the floats themselves
  // stay readable in the bar's properties "Minimum", "Maximum" and "Value".
  void SetProgress(float minimum, float maximum, float value) override;
  void SetInfo(std::string_view text) override;
  void SetBusy(bool busy) override;
  void Close() override;
  void ApplyTexts(const TextTable& texts) override;
  void ShowModal() override;

  // Steps of the progress bar's integer range.
  static constexpr int kBarSteps = 10000;

 protected:
  // Esc presses Cancel (ignored while it is disabled).
  void reject() override;
  // A close request through the frame asks the logic, which refuses it during a conversion.
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* AddLabel(QWidget* parent, const char* name, const char* tag, const char* text, int x,
                   int y, int width);
  QLineEdit* AddBox(QWidget* parent, const char* name, int x, int y, bool display_only);
  void AddLine(QWidget* parent, int index, int x1, int x2, int y, bool highlight);
  // Headings sit on their etched lines as wide as their text, hiding the line behind them.
  void FitHeadings();

  FCentral& logic_;
  WidgetTextWindow texts_;
  QGroupBox* fra_step_ = nullptr;
  std::array<QLineEdit*, 6> boxes_{};  // by Box
  std::vector<QLabel*> headings_;
  std::vector<QWidget*> inputs_;  // what SetBusy disables
  QPushButton* cmd_server_directory_ = nullptr;
  QPushButton* cmd_client_directory_ = nullptr;
  QPushButton* cmd_convert_ = nullptr;
  QPushButton* cmd_cancel_ = nullptr;
  QLabel* lbl_info_ = nullptr;
  QProgressBar* pgs_ = nullptr;
  QWidget* focus_before_busy_ = nullptr;
};

}  // namespace kav
