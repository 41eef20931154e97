// kav_screenshots OUTDIR: pictures of the two dialogs as they look, for the documentation and for
// checking the layout by eye. Runs offscreen over a throw-away prefix; writes
//   central_<lang>_{empty,filled,converting,done}.png and chooser_<lang>.png
// for lang de (LCID 1031) and en (LCID 1033).
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <filesystem>
#include <string>

#include "converter/converter.h"
#include "database/sqlite_engine.h"
#include "dialogs/central_dialog.h"
#include "files/linux_file_system.h"
#include "files/prefix.h"
#include "fixtures/recording_user_interface.h"
#include "gui/central_window.h"
#include "gui/chooser_window.h"
#include "gui/qt_user_interface.h"
#include "registry/file_registry_store.h"

namespace kav {
namespace {

// The window's client area under a plain title bar that shows its caption, as a frame would.
QImage Framed(QWidget& window) {
  // grab() renders the widget itself, without any window frame, which is why the title bar is
  // painted by hand below.
  const QPixmap client = window.grab();
  const int bar = 24;
  // One pixel is added left, right and below, and the bar on top: a 400x300 client gives a 402x325
  // image, and the fill colour shows as the border around it.
  QImage image(client.width() + 2, client.height() + bar + 1, QImage::Format_RGB32);
  image.fill(QColor(0x1f, 0x3b, 0x63));
  QPainter painter(&image);
  painter.drawPixmap(1, bar, client);
  QFont font = window.font();
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  // The caption's box ends at width - 32, so it stays 8 pixels clear of the box for the cross,
  // which starts at width - 24.
  painter.drawText(QRect(8, 0, image.width() - 40, bar), Qt::AlignVCenter | Qt::AlignLeft,
                   window.windowTitle());
  painter.drawText(QRect(image.width() - 24, 0, 20, bar), Qt::AlignCenter, QStringLiteral("×"));
  return image;
}

// Shows the window and leaves it shown, so one window can be saved again in its next state. A
// failed write is printed and returned, not thrown.
bool Save(QWidget& window, const QDir& out, const std::string& name) {
  window.show();
  // Handles the events that show() and earlier changes have queued, so the picture has the current
  // layout.
  QApplication::processEvents();
  const QString file = out.filePath(QString::fromStdString(name + ".png"));
  const bool ok = Framed(window).save(file);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.toLocal8Bit().constData());
  return ok;
}

bool Shoot(const std::string& prefix, const QDir& out, const std::string& lang) {
  LinuxFileSystem fs(prefix);
  FileRegistryStore registry(prefix);
  SqliteEngine engine(fs);
  SystemClock clock;
  RecordingUserInterface ui;
  // Written before the converter is made, so the language is in place whenever it is read. The
  // second run replaces the first run's value in the same prefix.
  registry.Write(Hive::kLocalMachine, kStudioKey, "LCID", lang == "de" ? "1031" : "1033");
  registry.Write(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", "C:\\Projekte\\Anlage");
  // The objects passed in are declared earlier and therefore destroyed after the converter.
  LoadedConverter converter(Ports{fs, registry, ui, clock, engine});

  bool ok = true;
  {
    // The window is built on the logic and then attached to it; declared second, it is destroyed
    // first.
    FCentral logic(converter);
    QtCentralWindow window(logic);
    logic.AttachWindow(window);
    logic.SetBox(Box::kProjectPath, "C:\\Projekte\\Anlage");
    logic.SetBox(Box::kProjectName, "Anlage");
    // Save stands left of && so that it runs even after an earlier failure; one bad picture does
    // not stop the rest.
    ok = Save(window, out, "central_" + lang + "_empty") && ok;

    window.SetText(Box::kServerName, "AnlageServer");
    window.SetText(Box::kServerPath, "C:\\Projekte\\AnlageServer");
    window.SetText(Box::kClientName, "Leitstand");
    window.SetText(Box::kClientPath, "C:\\Projekte\\Leitstand");
    ok = Save(window, out, "central_" + lang + "_filled") && ok;

    TextTable& texts = converter.texts();
    window.SetBusy(true);
    ShowProgress(logic.progress(), ui, 2, 0, 1, texts.GetResourceText(2002));
    ok = Save(window, out, "central_" + lang + "_converting") && ok;

    // As it stands while the elapsed-time message is open.
    ShowProgress(logic.progress(), ui, 1, 0, 0, texts.GetResourceText(2000));
    StepProgress(logic.progress(), ui, false);
    ok = Save(window, out, "central_" + lang + "_done") && ok;
    window.SetBusy(false);
  }
  {
    ChooserWindow chooser(converter);
    chooser.logic().Open();
    // A subfolder highlighted with the arrow keys, its path in the path box.
    chooser.logic().Highlight(1);
    chooser.logic().KeyUp(40);
    ok = Save(chooser, out, "chooser_" + lang) && ok;
  }
  return ok;
}

int Main(int argc, char** argv) {
  // Must precede the QApplication, which picks its platform plugin when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Counted after QApplication has taken Qt's own options out of argc and argv.
  if (argc != 2) {
    std::fprintf(stderr, "usage: kav_screenshots OUTDIR\n");
    return 2;
  }
  QDir out(QString::fromLocal8Bit(argv[1]));
  // Makes the folder itself with any missing parents; an existing one is fine.
  if (!out.mkpath(".")) {
    std::fprintf(stderr, "kav_screenshots: cannot make %s\n", argv[1]);
    return 1;
  }
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/kav-screenshots-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("kav_screenshots");
    return 1;
  }
  const std::string prefix = std::string(dir) + "/prefix";
  bool ok = false;
  try {
    EnsurePrefix(prefix);
    // Lies under the prefix's drive C, so Anlage here is the C:\Projekte\Anlage that Shoot sets as
    // default path.
    const std::string c = prefix + "/drive_c/Projekte";
    for (const char* folder : {"Anlage", "Anlage/Bilder", "Anlage/Formeln", "Anlage/Rezepte",
                               "Kessel Süd", "Leitstand", "Werk 2"}) {
      std::filesystem::create_directories(c + "/" + folder);
    }
    ok = Shoot(prefix, out, "de");
    ok = Shoot(prefix, out, "en") && ok;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kav_screenshots: %s\n", e.what());
  }
  // Also reached after a caught exception, so the temporary prefix is removed then too.
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace kav

int main(int argc, char** argv) { return kav::Main(argc, argv); }
