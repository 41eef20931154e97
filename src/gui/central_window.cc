/*
 * Builds the main dialog from fixed positions in twips and connects it to the FCentral object,
 * which makes the decisions. Clicks and the close request go out to `logic_`; the remaining public
 * methods let the texts, progress, focus and busy state be set from outside. Widgets are entered
 * in `texts_` as they are created, so that ApplyTexts can later replace their captions. The
 * `inputs_` list serves both the tab order and the locking of the controls in SetBusy.
 */
#include "gui/central_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "dialogs/central_dialog.h"
#include "gui/pictures.h"
#include "gui/qt_user_interface.h"
#include "gui/twips.h"
#include "texts/apply_texts.h"

namespace kav {
namespace {

// An etched separator line: one pixel of the button shadow or highlight colour.
class EtchedLine : public QWidget {
 public:
  // Lies over other widgets, so it lets mouse events through to what is below.
  EtchedLine(QWidget* parent, QPalette::ColorRole role) : QWidget(parent), role_(role) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Looked up at each paint, so a change of the palette shows without further work.
    painter.fillRect(rect(), palette().color(role_));
  }

 private:
  QPalette::ColorRole role_;
};

// The height suits one line of text; lbl_step is enlarged after its creation because it needs two.
constexpr int kLabelHeight = 255;  // twips
constexpr int kFieldLabelWidth = 1095;
constexpr int kBoxWidth = 5655;
constexpr int kBoxHeight = 300;

}  // namespace

// The order of creation matters: later siblings are drawn above earlier ones, and the tab order
// and `inputs_` can be set up only once the controls exist. Child widgets belong to their Qt
// parents and need no delete here.
QtCentralWindow::QtCentralWindow(FCentral& logic, QWidget* parent)
    : QDialog(parent), logic_(logic), texts_(this) {
  InitPictures();
  Describe(this, "FCentral", "Form", "0");
  setWindowTitle(QString::fromUtf8("Single Projekt to Client/Server Projekt"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  QFont small = font();
  small.setPointSize(8);
  setFont(small);
  const Twips tw(this);
  // The positions below are absolute and no layout moves them, so the window must not be resized.
  setFixedSize(tw(9585), tw(5610));

  fra_step_ = new QGroupBox(QString::fromUtf8("Allgemein"), this);
  Describe(fra_step_, "fraStep", "Frame");
  fra_step_->setGeometry(tw.Rect(0, 60, 9555, 4875));
  texts_.Add(fra_step_);

  auto* img_step = new QLabel(fra_step_);
  Describe(img_step, "imgStep", "Image");
  img_step->setGeometry(tw.Rect(120, 120, 1890, 4710));
  img_step->setPixmap(Pictures::Step());
  img_step->setAlignment(Qt::AlignCenter);
  texts_.Add(img_step);

  // Lines first, so that the headings drawn later hide them behind their text.
  int line = 0;
  for (const auto& [y, x1, x2] : {std::array{540, 2160, 9435}, std::array{1710, 2160, 9435},
                                  std::array{2910, 2130, 9405}, std::array{4080, 2130, 9405}}) {
    // Each row makes a pair, a dark line and a light one 15 twips lower, which together look
    // engraved. The four rows use up the indices 0 to 7.
    AddLine(fra_step_, line++, x1, x2, y, false);
    AddLine(fra_step_, line++, x1, x2, y + 15, true);
  }

  auto* lbl_step =
      AddLabel(fra_step_, "lblStep", "1",
               "Wählen Sie bitte den Namen und das Verzeichnis für das Server und Client Projekt.",
               2220, 90, 7155);
  lbl_step->resize(lbl_step->width(), Twips(this)(360));  // two lines, down to the first heading
  lbl_step->setWordWrap(true);
  lbl_step->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Width 0 is a placeholder for headings; FitHeadings gives them their real width.
  headings_.push_back(AddLabel(fra_step_, "lbl_5", "2", "Single-Projekt", 2280, 450, 0));
  AddLabel(fra_step_, "lbl_0", "3", "Name", 2220, 735, kFieldLabelWidth);
  // The value of Box is the index into `boxes_`, so each box has to be stored under its own entry
  // before Text, SetText or SetFocus is called for it.
  boxes_[static_cast<int>(Box::kProjectName)] =
      AddBox(fra_step_, "txtProjectName", 3360, 690, true);
  AddLabel(fra_step_, "lbl_1", "4", "Verzeichnis", 2220, 1095, kFieldLabelWidth);
  boxes_[static_cast<int>(Box::kProjectPath)] =
      AddBox(fra_step_, "txtProjectPath", 3360, 1080, true);

  headings_.push_back(AddLabel(fra_step_, "lbl_6", "5", "Server-Projekt", 2280, 1620, 0));
  AddLabel(fra_step_, "lbl_2", "6", "Name", 2220, 1935, kFieldLabelWidth);
  boxes_[static_cast<int>(Box::kServerName)] =
      AddBox(fra_step_, "txtServerName", 3360, 1890, false);
  AddLabel(fra_step_, "lbl_3", "7", "Verzeichnis", 2220, 2295, kFieldLabelWidth);
  boxes_[static_cast<int>(Box::kServerPath)] =
      AddBox(fra_step_, "txtServerPath", 3360, 2280, false);
  // Has no caption; the folder icon is set further down.
  cmd_server_directory_ = new QPushButton(fra_step_);
  Describe(cmd_server_directory_, "cmdServerDirectory", "CommandButton");
  cmd_server_directory_->setGeometry(tw.Rect(9105, 2280, 330, 300));
  texts_.Add(cmd_server_directory_);

  headings_.push_back(AddLabel(fra_step_, "lbl_8", "8", "Client-Projekt", 2220, 2820, 0));
  AddLabel(fra_step_, "lbl_4", "9", "Name", 2280, 3105, kFieldLabelWidth);
  boxes_[static_cast<int>(Box::kClientName)] =
      AddBox(fra_step_, "txtClientName", 3420, 3060, false);
  AddLabel(fra_step_, "lbl_7", "10", "Verzeichnis", 2280, 3495, kFieldLabelWidth);
  boxes_[static_cast<int>(Box::kClientPath)] =
      AddBox(fra_step_, "txtClientPath", 3420, 3450, false);
  cmd_client_directory_ = new QPushButton(fra_step_);
  Describe(cmd_client_directory_, "cmdClientDirectory", "CommandButton");
  cmd_client_directory_->setGeometry(tw.Rect(9165, 3480, 330, 300));
  texts_.Add(cmd_client_directory_);

  headings_.push_back(AddLabel(fra_step_, "lbl_9", "11", "Information", 2220, 3990, 0));
  // Starts with a sample text that SetInfo replaces.
  lbl_info_ = AddLabel(fra_step_, "lblInfo", "", "Info", 3420, 4290, kBoxWidth);
  pgs_ = new QProgressBar(fra_step_);
  Describe(pgs_, "pgs", "ProgressBar");
  pgs_->setGeometry(tw.Rect(3420, 4650, kBoxWidth, 165));
  pgs_->setTextVisible(false);
  // The bar has a fixed number of steps, and SetProgress scales the caller's range to it.
  pgs_->setRange(0, kBarSteps);
  pgs_->setValue(0);
  texts_.Add(pgs_);

  // Index 8 follows the eight heading lines. This one belongs to the window, not to the frame, and
  // separates the two buttons at the bottom.
  AddLine(this, 8, 0, 9585, 5040, false);

  cmd_cancel_ = new QPushButton(QString::fromUtf8("Abbrechen"), this);
  Describe(cmd_cancel_, "cmdCancel", "CommandButton", "51");
  cmd_cancel_->setGeometry(tw.Rect(6630, 5160, 1395, 375));
  texts_.Add(cmd_cancel_);
  cmd_convert_ = new QPushButton(QString::fromUtf8("Starten"), this);
  Describe(cmd_convert_, "cmdConvert", "CommandButton", "52");
  cmd_convert_->setGeometry(tw.Rect(8130, 5160, 1395, 375));
  texts_.Add(cmd_convert_);
  // Makes the Enter key start the conversion from the input boxes.
  cmd_convert_->setDefault(true);

  for (QPushButton* button : {cmd_server_directory_, cmd_client_directory_}) {
    button->setIcon(Pictures::Folder());
    button->setIconSize(QSize(15, 13));
  }
  // Needed once here, since the headings still have width 0.
  FitHeadings();

  QLineEdit* server_name = boxes_[static_cast<int>(Box::kServerName)];
  QLineEdit* server_path = boxes_[static_cast<int>(Box::kServerPath)];
  QLineEdit* client_name = boxes_[static_cast<int>(Box::kClientName)];
  QLineEdit* client_path = boxes_[static_cast<int>(Box::kClientPath)];
  // The project name and path are left out because they only display. The tab key goes from the
  // server's folder button to cmd_convert_ and only then to the client's controls.
  const std::array<QWidget*, 8> tab_order = {
      server_name, server_path, cmd_server_directory_, cmd_convert_,
      client_name, client_path, cmd_client_directory_, cmd_cancel_};
  // setTabOrder links just two widgets, so the chain is made pair by pair; i + 1 stays below the
  // size.
  for (size_t i = 0; i + 1 < tab_order.size(); ++i) setTabOrder(tab_order[i], tab_order[i + 1]);
  // The same eight controls are the ones SetBusy locks, so a new input has to be added to
  // `tab_order` to be locked as well.
  inputs_.assign(tab_order.begin(), tab_order.end());
  server_name->setFocus(Qt::OtherFocusReason);

  // Passing `this` as the context ends the connection when the window is destroyed, so the lambda
  // cannot run on a dead window.
  connect(cmd_server_directory_, &QPushButton::clicked, this,
          [this] { logic_.cmdServerDirectory_Click(); });
  connect(cmd_client_directory_, &QPushButton::clicked, this,
          [this] { logic_.cmdClientDirectory_Click(); });
  connect(cmd_convert_, &QPushButton::clicked, this, [this] { logic_.cmdConvert_Click(); });
  connect(cmd_cancel_, &QPushButton::clicked, this, [this] { logic_.cmdCancel_Click(); });
}

QtCentralWindow::~QtCentralWindow() = default;

// Position and width are in twips relative to `parent`, which also owns the label. The text is
// read as UTF-8, as the German captions need.
QLabel* QtCentralWindow::AddLabel(QWidget* parent, const char* name, const char* tag,
                                  const char* text, int x, int y, int width) {
  const Twips tw(this);
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  Describe(label, name, "Label", tag);
  label->setGeometry(tw.Rect(x, y, width, kLabelHeight));
  texts_.Add(label);
  return label;
}

// Makes a box of the common size. The caller keeps the pointer in `boxes_`, while the parent owns
// the widget.
QLineEdit* QtCentralWindow::AddBox(QWidget* parent, const char* name, int x, int y,
                                   bool display_only) {
  const Twips tw(this);
  auto* box = new QLineEdit(parent);
  Describe(box, name, "TextBox");
  box->setGeometry(tw.Rect(x, y, kBoxWidth, kBoxHeight));
  if (display_only) {
    // Shown in the colour of button faces, not editable, passed by the tab key.
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::NoFocus);
    // palette() gives a constant reference, so a copy is changed and set again; the other colours
    // stay as they were.
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    box->setPalette(palette);
  }
  texts_.Add(box);
  return box;
}

// A highlight is drawn in the light palette colour, otherwise in the dark one.
void QtCentralWindow::AddLine(QWidget* parent, int index, int x1, int x2, int y, bool highlight) {
  const Twips tw(this);
  auto* line = new EtchedLine(parent, highlight ? QPalette::Light : QPalette::Dark);
  const QByteArray name = "lin_" + QByteArray::number(index);
  Describe(line, name.constData(), "Line");
  // The width is the difference of the two converted ends, so lines with equal x2 end on the same
  // pixel despite rounding. The height is one real pixel and is not scaled.
  line->setGeometry(tw(x1), tw(y), tw(x2) - tw(x1), 1);
  texts_.Add(line);
}

// Gives each heading the width of its text and an opaque background, so that it interrupts the
// etched line behind it only as far as the text reaches. It has to run again after each change of
// captions or the background no longer matches.
void QtCentralWindow::FitHeadings() {
  for (QLabel* heading : headings_) {
    heading->setAutoFillBackground(true);
    heading->resize(heading->sizeHint().width() + 4, heading->height());
    // Keeps the heading above the lines whatever the order of creation.
    heading->raise();
  }
}

std::string QtCentralWindow::Text(Box box) {
  return FromQString(boxes_[static_cast<int>(box)]->text());
}

void QtCentralWindow::SetText(Box box, std::string_view text) {
  boxes_[static_cast<int>(box)]->setText(ToQString(text));
}

void QtCentralWindow::SetFocus(Box box) {
  boxes_[static_cast<int>(box)]->setFocus(Qt::OtherFocusReason);
}

// Shows where `value` lies between `minimum` and `maximum`. With 0, 200 and 50 the share is 0.25,
// and the bar is set to a quarter of kBarSteps.
void QtCentralWindow::SetProgress(float minimum, float maximum, float value) {
  // Property names are case-sensitive, so these are dynamic properties that hold the caller's
  // numbers unscaled; the bar's own minimum and maximum do not change.
  pgs_->setProperty("Minimum", minimum);
  pgs_->setProperty("Maximum", maximum);
  pgs_->setProperty("Value", value);
  const double span = static_cast<double>(maximum) - minimum;
  // An empty or reversed range gives 0, which also avoids a division by zero.
  double share = span > 0 ? (static_cast<double>(value) - minimum) / span : 0;
  // A value outside the range shows as an empty or a full bar.
  share = std::clamp(share, 0.0, 1.0);
  pgs_->setValue(static_cast<int>(std::lround(share * kBarSteps)));
}

void QtCentralWindow::SetInfo(std::string_view text) { lbl_info_->setText(ToQString(text)); }

// Locks the inputs while work is running and releases them afterwards. As cmd_cancel_ is among
// them, reject() has no effect during that time either.
void QtCentralWindow::SetBusy(bool busy) {
  // Must be read before the loop, because disabling a widget takes its focus away.
  if (busy) focus_before_busy_ = focusWidget();
  for (QWidget* input : inputs_) input->setEnabled(!busy);
  if (busy) return;
  // Disabling took the focus away; it goes back where it was.
  if (std::find(inputs_.begin(), inputs_.end(), focus_before_busy_) != inputs_.end()) {
    // Comes after the inputs are enabled again, as a disabled widget does not take the focus. The
    // search also rules out a null pointer.
    focus_before_busy_->setFocus(Qt::OtherFocusReason);
  }
  focus_before_busy_ = nullptr;
}

// Ends the exec() of ShowModal. It calls done() directly because reject() is overridden here to
// press the cancel button.
void QtCentralWindow::Close() { done(QDialog::Rejected); }

void QtCentralWindow::ApplyTexts(const TextTable& texts) {
  ApplyResourceTexts(texts, texts_);
  // The new captions may be longer or shorter, so the headings are measured again.
  FitHeadings();
}

// Returns only when the dialog has been closed; events are handled in the meantime.
void QtCentralWindow::ShowModal() { exec(); }

// QDialog calls this for the Escape key. It is turned into a click on cmd_cancel_, so that the key
// and the button take the same way through `logic_`, and it does nothing while the button is
// disabled.
void QtCentralWindow::reject() {
  if (cmd_cancel_->isEnabled()) cmd_cancel_->click();
}

// Asks `logic_` whether the window may close. The base class version is not called, since it would
// go through reject() and so press the cancel button.
void QtCentralWindow::closeEvent(QCloseEvent* event) {
  if (logic_.QueryClose()) {
    event->accept();
  } else {
    // The window stays open and exec() goes on running.
    event->ignore();
  }
}

}  // namespace kav
