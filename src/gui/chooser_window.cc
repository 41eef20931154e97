/*
 * Draws the directory chooser on Qt widgets and forwards drive choices, keys, clicks and close
 * requests to `FVerzeichnisAuswahl`, which decides what they do. The logic answers through the
 * window's Show, path text and Hide methods. Redrawing the drives or directories raises the same
 * signals as a user's choice, so a flag holds those signals back while drawing. Directory entries
 * have indices that can start below zero, while widget rows start at 0, so the list converts
 * between the two. The logic is created after the widgets and destroyed before them.
 */
#include "gui/chooser_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyledItemDelegate>

#include "converter/converter.h"
#include "gui/pictures.h"
#include "gui/qt_user_interface.h"
#include "gui/twips.h"

namespace kav {
namespace {

// Pixels a directory-list row moves right per level.
constexpr int kIndentPixels = 12;

// Draws a row of the directory list moved right by its level.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The option is const, so a copy is moved. Only the left edge shifts: a row of level 2 starts
    // 24 pixels further right and ends where it did.
    QStyleOptionViewItem moved(option);
    moved.rect.setLeft(option.rect.left() +
                       kIndentPixels * index.data(DirectoryListWidget::kLevelRole).toInt());
    QStyledItemDelegate::paint(painter, moved, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Asks for the width the indent takes up, 24 pixels at level 2, so that paint's shift is
    // allowed for.
    size.rwidth() += kIndentPixels * index.data(DirectoryListWidget::kLevelRole).toInt();
    return size;
  }
};

}  // namespace

// Translates Qt keys to Windows virtual key codes, the numbers the logic's key handlers expect. A
// key without an entry, such as F1, gives 0.
int VirtualKeyCode(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
      return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Space:
      return 32;
    case Qt::Key_PageUp:
      return 33;
    case Qt::Key_PageDown:
      return 34;
    case Qt::Key_End:
      return 35;
    case Qt::Key_Home:
      return 36;
    case Qt::Key_Left:
      return FVerzeichnisAuswahl::kKeyLeft;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return FVerzeichnisAuswahl::kKeyRight;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_Delete:
      return 46;
    default:
      break;
  }
  // Digits and letters have their ASCII capitals as codes.
  if ((qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) ||
      (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)) {
    // Qt reports the same key for "a" and "A", so both give 65.
    return qt_key;
  }
  return 0;
}

DirectoryListWidget::DirectoryListWidget(QWidget* parent) : QListWidget(parent) {
  // setItemDelegate does not take ownership; the parent makes the list delete the delegate.
  setItemDelegate(new IndentDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(15, 13));
  connect(this, &QListWidget::currentRowChanged, this, &DirectoryListWidget::CurrentRowChanged);
}

// With a first index of -3 and a count of 4 there are 7 rows: row 0 is index -3 and row 3 is index
// 0.
void DirectoryListWidget::Draw(const DirectoryList& list) {
  drawing_ = true;
  first_index_ = list.first_index();
  // Only the highlight moves when the entries are the same, which keeps the list's own key
  // handling working on the rows it knows.
  bool same = count() == list.count() - list.first_index();
  for (int row = 0; same && row < count(); ++row) {
    // Paths are compared, not the names shown, because different folders can have the same name.
    same = item(row)->data(kPathRole).toString() == ToQString(list.List(IndexOf(row)));
  }
  if (!same) {
    clear();
    for (int index = list.first_index(); index < list.count(); ++index) {
      // Passing the list as parent appends the entry and hands it over to the list, so clear()
      // deletes it later.
      auto* entry = new QListWidgetItem(ToQString(list.DisplayName(index)), this);
      entry->setData(kPathRole, ToQString(list.List(index)));
      entry->setData(kLevelRole, list.Level(index));
      entry->setIcon(index < 0 ? Pictures::OpenFolder() : Pictures::Folder());
    }
  }
  setCurrentRow(RowOf(list.list_index()));
  // There is no current item if the list is empty or nothing is highlighted.
  if (currentItem() != nullptr) scrollToItem(currentItem());
  drawing_ = false;
}

void DirectoryListWidget::CurrentRowChanged(int row) {
  // Row -1 means no current row, as after clear(). The logic is null until the window sets it, and
  // again while the window is being destroyed.
  if (drawing_ || logic_ == nullptr || row < 0) return;
  logic_->Highlight(IndexOf(row));
}

void DirectoryListWidget::keyPressEvent(QKeyEvent* event) {
  // The logic sees the key first; true means the list may handle it as usual.
  if (logic_ == nullptr || logic_->KeyDown(VirtualKeyCode(event->key()))) {
    QListWidget::keyPressEvent(event);
  } else {
    // The logic has used the key, so it must not travel on to the dialog.
    event->accept();
  }
}

void DirectoryListWidget::keyReleaseEvent(QKeyEvent* event) {
  if (logic_ != nullptr) logic_->KeyUp(VirtualKeyCode(event->key()));
  QListWidget::keyReleaseEvent(event);
}

void DirectoryListWidget::Press(QMouseEvent* event) {
  // The base class's press handling is skipped, so the focus is set here.
  setFocus(Qt::MouseFocusReason);
  if (logic_ == nullptr) return;
  const QListWidgetItem* pressed = itemAt(event->position().toPoint());
  // Highlighting comes before MouseDown, which then works on the pressed row. A press on empty
  // space keeps the old highlight but is still reported. The item is not used after this line, as
  // a redraw may delete it.
  if (pressed != nullptr) logic_->Highlight(IndexOf(row(pressed)));
  logic_->MouseDown();
  event->accept();
}

void DirectoryListWidget::mousePressEvent(QMouseEvent* event) { Press(event); }
// A second press of a double click is a press like the first.
void DirectoryListWidget::mouseDoubleClickEvent(QMouseEvent* event) { Press(event); }
// The list was redrawn under the pressed button; dragging must not move the highlight.
void DirectoryListWidget::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void DirectoryListWidget::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

ChooserWindow::ChooserWindow(LoadedConverter& converter) : texts_(this) {
  InitPictures();
  Describe(this, "FVerzeichnisAuswahl", "Form", "100");
  setWindowTitle(QString::fromUtf8("Verzeichnis auswählen"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  const Twips tw(this);
  setFixedSize(tw(6105), tw(3825));

  lbl_laufwerk_ = new QLabel(QString::fromUtf8("Laufwerk"), this);
  Describe(lbl_laufwerk_, "lblLaufwerk", "Label", "101");
  lbl_laufwerk_->setGeometry(tw.Rect(210, 90, 3345, 255));

  drv_auswahl_ = new QComboBox(this);
  Describe(drv_auswahl_, "drvAuswahl", "DriveListBox");
  drv_auswahl_->setGeometry(tw.Rect(150, 330, 5835, 315));

  lbl_verzeichnis_ = new QLabel(QString::fromUtf8("Verzeichnis"), this);
  Describe(lbl_verzeichnis_, "lblVerzeichnis", "Label", "102");
  lbl_verzeichnis_->setGeometry(tw.Rect(210, 810, 3225, 255));

  dir_auswahl_ = new DirectoryListWidget(this);
  Describe(dir_auswahl_, "dirAuswahl", "DirListBox");
  dir_auswahl_->setGeometry(tw.Rect(150, 1050, 5835, 1665));

  txt_pfad_ = new QLineEdit(this);
  Describe(txt_pfad_, "txtPfad", "TextBox");
  txt_pfad_->setGeometry(tw.Rect(120, 2910, 5865, 315));

  cmd_ok_ = new QPushButton(QString::fromUtf8("OK"), this);
  Describe(cmd_ok_, "cmdOK", "CommandButton", "104");
  cmd_ok_->setGeometry(tw.Rect(3360, 3360, 1275, 375));

  cmd_abbrechen_ = new QPushButton(QString::fromUtf8("Abbrechen"), this);
  Describe(cmd_abbrechen_, "cmdAbbrechen", "CommandButton", "103");
  cmd_abbrechen_->setGeometry(tw.Rect(4740, 3360, 1275, 375));

  for (QWidget* control :
       std::initializer_list<QWidget*>{lbl_laufwerk_, drv_auswahl_, lbl_verzeichnis_, dir_auswahl_,
                                       txt_pfad_, cmd_ok_, cmd_abbrechen_}) {
    texts_.Add(control);
  }
  setTabOrder(drv_auswahl_, dir_auswahl_);
  setTabOrder(dir_auswahl_, txt_pfad_);
  setTabOrder(txt_pfad_, cmd_ok_);
  setTabOrder(cmd_ok_, cmd_abbrechen_);
  // Enter means OK wherever the focus is; only OK is the default button.
  cmd_ok_->setAutoDefault(false);
  cmd_abbrechen_->setAutoDefault(false);
  cmd_ok_->setDefault(true);

  // The logic gets this window as its view, so the widgets it draws on must exist by now.
  logic_ = std::make_unique<FVerzeichnisAuswahl>(converter, *this);
  dir_auswahl_->set_logic(logic_.get());
  connect(drv_auswahl_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!drawing_drives_) logic_->SelectDrive(index);
  });
  connect(cmd_ok_, &QPushButton::clicked, this, [this] { logic_->OK(); });
  connect(cmd_abbrechen_, &QPushButton::clicked, this, [this] { logic_->Cancel(); });
}

ChooserWindow::~ChooserWindow() {
  // The logic goes first: it may still hold the window as its view.
  dir_auswahl_->set_logic(nullptr);
  // Qt deletes the child widgets only later, in the base destructor. The list was cut off above so
  // that it cannot reach the deleted logic.
  logic_.reset();
}

void ChooserWindow::ShowModal() {
  // Comes before exec(), which blocks until the dialog is closed.
  logic_->Open();
  exec();
}

void ChooserWindow::ShowDrives(const DriveList& drives) {
  // clear(), the first addItem() and setCurrentIndex() can each change the current index; the flag
  // keeps those changes from being taken for a drive choice.
  drawing_drives_ = true;
  drv_auswahl_->clear();
  for (int i = 0; i < drives.count(); ++i) drv_auswahl_->addItem(ToQString(drives.Text(i)));
  drv_auswahl_->setCurrentIndex(drives.list_index());
  drawing_drives_ = false;
}

void ChooserWindow::ShowDirectories(const DirectoryList& directories) {
  dir_auswahl_->Draw(directories);
}

std::string ChooserWindow::PathText() { return FromQString(txt_pfad_->text()); }

void ChooserWindow::SetPathText(std::string_view text) { txt_pfad_->setText(ToQString(text)); }

// Ends exec(). The result code is Rejected after OK as well, and ShowModal ignores it, so it says
// nothing about the user's choice.
void ChooserWindow::Hide() { done(QDialog::Rejected); }

// Esc arrives here. The base method is not called, so the window stays open until the logic calls
// Hide.
void ChooserWindow::reject() { logic_->Cancel(); }

void ChooserWindow::closeEvent(QCloseEvent* event) {
  // QDialog::closeEvent would call reject() and so Cancel; here the logic is told of the close
  // instead. Accepting the event hides the window, which also ends exec().
  logic_->Close();
  event->accept();
}

}  // namespace kav
