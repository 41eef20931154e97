#include "gui/desktop_converter.h"

#include <QApplication>
#include <cstdlib>
#include <optional>
#include <set>

#include "component/connect.h"
#include "gui/qt_dialogs.h"
#include "runtime/error.h"
#include "texts/wine_texts.h"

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
  // An empty value counts as unset, so DISPLAY="" names no display.
  return value != nullptr && *value != '\0';
}

}  // namespace

DesktopConverter::DesktopConverter(std::string prefix, std::unique_ptr<RegistryStore> registry)
    : prefix_(std::move(prefix)),
      fs_(prefix_),
      registry_(registry != nullptr ? std::move(registry)
                                    : std::make_unique<FileRegistryStore>(prefix_)),
      hive_files_(dynamic_cast<FileRegistryStore*>(registry_.get())),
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
  // Empty again, the set makes the next guest register the routine anew.
  Guests().clear();
}

std::string DesktopConverter::Convert(std::string_view single_name) {
  // The hive rewrites of a conversion run on the pump's worker while the window takes events.
  if (hive_files_ != nullptr) hive_files_->set_busy_pump(&busy_);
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
  // The prefix's hive files are written over by a Wine that starts meanwhile: every rewrite is
  // watched as on the command line. Wine's own registry (inside Wine) is Wine's to keep.
  registrations_at_risk_.clear();
  std::optional<WatchedHives> watched;
  if (hive_files_ != nullptr) watched.emplace(prefix_, *hive_files_);
  std::string result = ConvertSingleToClientServer(converter_, single_name);
  if (watched) {
    registrations_at_risk_ = watched->AtRisk("kavconvert: ");
    if (!registrations_at_risk_.empty()) {
      ui_.MessageBox(watched->AtRisk(""), Buttons::kOk, "Information");
      converter_.LastOutcome = ConversionOutcome::kWithMessages;
    }
  }
  return result;
}

void DesktopConverter::ReleaseWindows() {
  converter_.dialogs = nullptr;
  dialogs_.reset();
  own_app_.reset();
  // With two guests, the first release leaves the routine for the other; the second removes it.
  if (Guests().erase(this) != 0 && Guests().empty()) {
    qRemovePostRoutine(&DesktopConverter::DropAllWindows);
  }
}

}  // namespace kav
