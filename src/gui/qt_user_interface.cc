#include "gui/qt_user_interface.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>

namespace kav {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

Answer QtUserInterface::MessageBox(std::string_view text, Buttons buttons,
                                   std::string_view title) {
  QWidget* owner = QApplication::activeModalWidget();
  if (owner == nullptr) owner = QApplication::activeWindow();
  QMessageBox box(owner);
  box.setIcon(QMessageBox::NoIcon);
  box.setWindowTitle(ToQString(title.empty() ? kApplicationTitle : title));
  box.setText(ToQString(text));
  box.setTextFormat(Qt::PlainText);
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  QPushButton* cancel = nullptr;
  if (buttons == Buttons::kOkCancel) {
    cancel = box.addButton(QMessageBox::Cancel);
    box.setEscapeButton(cancel);
  } else {
    box.setEscapeButton(ok);
  }
  box.setDefaultButton(ok);
  if (answerer_) {
    // Queued so that it runs inside the box's own modal loop, as a user would answer.
    QPointer<QMessageBox> guard(&box);
    QTimer::singleShot(0, &box, [this, guard] {
      if (guard) answerer_(*guard);
    });
  }
  box.exec();
  // A box with only OK answers OK however it was closed.
  if (cancel != nullptr && box.clickedButton() != ok) return Answer::kCancel;
  return Answer::kOk;
}

void QtUserInterface::PumpMessages() { QCoreApplication::processEvents(); }

}  // namespace kav
