#include "gui/qt_user_interface.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace kav {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

Answer QtUserInterface::MessageBox(std::string_view text, Buttons buttons, std::string_view title) {
  QWidget* owner = QApplication::activeModalWidget();
  if (owner == nullptr) owner = QApplication::activeWindow();
  QMessageBox box(owner);
  box.setIcon(QMessageBox::NoIcon);
  box.setWindowTitle(ToQString(title.empty() ? kApplicationTitle : title));
  // The messages break their lines with CR (or CR LF), as the platform's boxes take them.
  QString shown = ToQString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  box.setText(shown);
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
  box.exec();
  // A box with only OK answers OK however it was closed.
  if (cancel != nullptr && box.clickedButton() != ok) return Answer::kCancel;
  return Answer::kOk;
}

void QtUserInterface::PumpMessages() { QCoreApplication::processEvents(); }

}  // namespace kav
