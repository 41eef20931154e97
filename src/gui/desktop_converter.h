// A converter loaded on the desktop: the Linux ports over one prefix, the Qt message boxes and
// the Qt dialog windows. The kavconvert window mode and the loadable component both use it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "converter/converter.h"
#include "database/sqlite_engine.h"
#include "files/linux_file_system.h"
#include "gui/qt_user_interface.h"
#include "registry/file_registry_store.h"

class QApplication;

namespace kav {

class QtDialogFactory;

class DesktopConverter {
 public:
  // `prefix`: the host folder of an existing prefix. The registry is the prefix's hive files, or
  // `registry` when one is given (inside Wine: Wine's own).
  explicit DesktopConverter(std::string prefix, std::unique_ptr<RegistryStore> registry = nullptr);
  ~DesktopConverter();
  DesktopConverter(const DesktopConverter&) = delete;
  DesktopConverter& operator=(const DesktopConverter&) = delete;

  const std::string& prefix() const { return prefix_; }
  LoadedConverter& converter() { return converter_; }
  QtUserInterface& ui() { return ui_; }
  LinuxFileSystem& fs() { return fs_; }
  RegistryStore& registry() { return *registry_; }

  // ConvertSingleToClientServer with the Qt windows. Makes a QApplication first when the process
  // has none (kept until ReleaseWindows or the end of this object). Raises RuntimeError when there
  // is no QApplication and no display to make one on, or when the process runs a Qt application
  // that has no windows (a QCoreApplication).
  std::string Convert(std::string_view single_name);

  // What the last Convert said of registrations that a Wine started meanwhile may write over,
  // every line but the commands begun with "kavconvert: "; "" when there were none.
  const std::string& registrations_at_risk() const { return registrations_at_risk_; }

  // Drops the windows (the chooser starts afresh on its next use) and the QApplication when this
  // object made it. The shared variables stay.
  void ReleaseWindows();

  // True while this object keeps a QApplication of its own.
  bool owns_application() const { return own_app_ != nullptr; }

  // True when a QApplication exists or one can be made: a display or a Qt platform is named.
  static bool CanShowWindows();

 private:
  static void DropAllWindows();

  std::string prefix_;
  LinuxFileSystem fs_;
  std::unique_ptr<RegistryStore> registry_;
  FileRegistryStore* hive_files_;  // registry_ when it is hive files, else nullptr
  std::string registrations_at_risk_;
  SqliteEngine engine_;
  SystemClock clock_;
  QtUserInterface ui_;
  BusyPump busy_;  // keeps the window painted through the engine's and the copies' long work
  LoadedConverter converter_;
  int argc_ = 1;
  char* argv_[2];
  std::unique_ptr<QApplication> own_app_;
  std::unique_ptr<QtDialogFactory> dialogs_;
};

}  // namespace kav
