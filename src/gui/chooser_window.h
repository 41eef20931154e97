// The window of the directory chooser FVerzeichnisAuswahl: a drive list, a directory list and a
// path box with OK and Cancel. It draws the chooser's models and forwards the user's actions to
// the chooser's logic, which it owns. OK and Cancel only hide it; it keeps its state between
// openings.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <memory>

#include "dialogs/directory_chooser.h"
#include "gui/widget_texts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kav {

class LoadedConverter;

// The directory list (dirAuswahl): the rows of a DirectoryList, indented by level, each with a
// folder picture. Keys go to the chooser before the list's own handling; a pressed mouse button
// highlights the entry under it and is then the chooser's alone.
class DirectoryListWidget : public QListWidget {
  Q_OBJECT

 public:
  explicit DirectoryListWidget(QWidget* parent);

  void set_logic(FVerzeichnisAuswahl* logic) { logic_ = logic; }
  void Draw(const DirectoryList& list);
  // Row of a list index and back (row 0 is the root, index first_index()).
  int RowOf(int list_index) const { return list_index - first_index_; }
  int IndexOf(int row) const { return row + first_index_; }
  // The full path of a row, as the model has it.
  static constexpr int kPathRole = Qt::UserRole;
  static constexpr int kLevelRole = Qt::UserRole + 1;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Press(QMouseEvent* event);
  void CurrentRowChanged(int row);

  FVerzeichnisAuswahl* logic_ = nullptr;
  int first_index_ = -1;
  bool drawing_ = false;
};

// The key code the chooser's logic knows for a Qt key (the platform's virtual-key numbers:
// Left 37, Right 39, ...); 0 for a key without one.
int VirtualKeyCode(int qt_key);

class ChooserWindow : public QDialog, public ChooserView {
  Q_OBJECT

 public:
  explicit ChooserWindow(LoadedConverter& converter);
  ~ChooserWindow() override;

  // Shows the window modally (loading the chooser the first time, applying the texts each
  // time); returns when it hides. The result is in SelectedDirectory.
  void ShowModal();

  FVerzeichnisAuswahl& logic() { return *logic_; }

  // ChooserView.
  void ShowDrives(const DriveList& drives) override;
  void ShowDirectories(const DirectoryList& directories) override;
  std::string PathText() override;
  void SetPathText(std::string_view text) override;
  DialogWindow& TextWindow() override { return texts_; }
  void Hide() override;

 protected:
  // Esc: Cancel.
  void reject() override;
  // Closing through the frame counts as Cancel.
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* lbl_laufwerk_;
  QComboBox* drv_auswahl_;
  QLabel* lbl_verzeichnis_;
  DirectoryListWidget* dir_auswahl_;
  QLineEdit* txt_pfad_;
  QPushButton* cmd_ok_;
  QPushButton* cmd_abbrechen_;
  WidgetTextWindow texts_;
  std::unique_ptr<FVerzeichnisAuswahl> logic_;
  bool drawing_drives_ = false;
};

}  // namespace kav
