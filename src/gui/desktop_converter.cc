#include "gui/desktop_converter.h"

#include <QApplication>
#include <cstdlib>
#include <set>

#include "component/connect.h"
#include "gui/qt_dialogs.h"
#include "runtime/error.h"

namespace kav {
namespace {

char kApplicationName[] = "KavSingleToClientServer";

// The converters whose windows live in an application they did not make: they drop their
// windows before that application goes.
std::set<DesktopConverter*>& Guests() {
  static auto* guests = new std::set<DesktopConverter*>;
  return *guests;
}

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

DesktopConverter::DesktopConverter(std::string prefix, std::unique_ptr<RegistryStore> registry)
    : prefix_(std::move(prefix)),
      fs_(prefix_),
      registry_(registry != nullptr ? std::move(registry)
                                    : std::make_unique<FileRegistryStore>(prefix_)),
      engine_(fs_),
      busy_(ui_),
      converter_(Ports{fs_, *registry_, ui_, clock_, engine_}),
      argv_{kApplicationName, nullptr} {
  fs_.SetBusyPump(&busy_);
  engine_.SetBusyPump(&busy_);
}

DesktopConverter::~DesktopConverter() { ReleaseWindows(); }

bool DesktopConverter::CanShowWindows() {
  return QCoreApplication::instance() != nullptr || Named("QT_QPA_PLATFORM") || Named("DISPLAY") ||
         Named("WAYLAND_DISPLAY");
}

void DesktopConverter::DropAllWindows() {
  for (DesktopConverter* guest : Guests()) {
    guest->converter_.dialogs = nullptr;
    guest->dialogs_.reset();
  }
  Guests().clear();
}

std::string DesktopConverter::Convert(std::string_view single_name) {
  if (QCoreApplication::instance() == nullptr) {
    if (!CanShowWindows()) {
      Raise(err::kInvalidArgument,
            "There is no display to show the conversion dialog on (set DISPLAY, or "
            "QT_QPA_PLATFORM=offscreen)");
    }
    dialogs_.reset();  // windows of an application that is gone
    own_app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    Raise(err::kInvalidArgument,
          "The host runs a Qt application without windows; the conversion dialog needs a "
          "QApplication");
  }
  if (dialogs_ == nullptr) {
    dialogs_ = std::make_unique<QtDialogFactory>(converter_);
    if (own_app_ == nullptr) {
      if (Guests().empty()) qAddPostRoutine(&DesktopConverter::DropAllWindows);
      Guests().insert(this);
    }
  }
  converter_.dialogs = dialogs_.get();
  return ConvertSingleToClientServer(converter_, single_name);
}

void DesktopConverter::ReleaseWindows() {
  converter_.dialogs = nullptr;
  dialogs_.reset();
  own_app_.reset();
  if (Guests().erase(this) != 0 && Guests().empty()) {
    qRemovePostRoutine(&DesktopConverter::DropAllWindows);
  }
}

}  // namespace kav
