/*
 * Drives the directory chooser by turning key, mouse and drive events into changes of a drive
 * model and a directory model, then having the view redraw from them. The converter's
 * SelectedDirectory is the state shared with the caller: loading reads and extends it, OK and
 * Cancel leave the result in it. Loading skips failing steps silently, while the event handlers
 * report failures through Trap. In both cases a refused SetPath leaves the directory model as it
 * was, so each redraw shows a consistent list.
 */
#include "dialogs/directory_chooser.h"

#include "converter/converter.h"
#include "converter/path_checks.h"
#include "locale/code_page.h"
#include "runtime/trap.h"

namespace kav {

FVerzeichnisAuswahl::FVerzeichnisAuswahl(LoadedConverter& c, ChooserView& view)
    : c_(c), view_(view), drives_(c.fs()), directories_(c.fs()) {}

void FVerzeichnisAuswahl::Open() {
  if (!loaded_) Load();
  Activate();
}

void FVerzeichnisAuswahl::Load() {
  // Set before the work starts, so a load with skipped steps still counts and is not repeated at
  // the next opening.
  loaded_ = true;
  std::string& selected = c_.vars().SelectedDirectory;
  Skip([&] {
    std::string start = c_.tools().GetRegistry().ReadValue(Hive::kCurrentUser, kStudioKey,
                                                           "DefaultProjectsPath", kMissing);
    if (!EqualsNoCase(start, kMissing)) selected = start;
  });
  Skip([&] {
    // SetDrive is true only when the selection moved. DriveChanged then puts the list on the new
    // drive before the walk below refines the position.
    if (drives_.SetDrive(selected)) DriveChanged();
  });
  selected += "\\";
  // Tries each prefix that ends before a backslash. "D:\Projects\Plant\" gives "D:", "D:\Projects"
  // and "D:\Projects\Plant"; the last one that exists stays current. The lone "\" of an empty
  // start gives only the empty prefix, which SetPath refuses.
  for (size_t cut = selected.find('\\'); cut != std::string::npos;
       cut = selected.find('\\', cut + 1)) {
    Skip([&] { directories_.SetPath(std::string_view(selected).substr(0, cut)); });
  }
  Skip([&] { view_.ShowDrives(drives_); });
  Skip([&] { view_.ShowDirectories(directories_); });
  Skip([&] { view_.SetPathText(directories_.path()); });
}

void FVerzeichnisAuswahl::Activate() { ApplyResourceTexts(c_.texts(), view_.TextWindow()); }

void FVerzeichnisAuswahl::SelectDrive(int index) {
  if (index == drives_.list_index() || !drives_.SetListIndex(index)) return;
  view_.ShowDrives(drives_);
  DriveChanged();
}

void FVerzeichnisAuswahl::DriveChanged() {
  // A failure here (a drive that went away meanwhile) is reported, and the dialog stays usable.
  Trap(c_.ui(), "drvAuswahl_Change", kFiveBlanks, [&] {
    std::string text = drives_.text();
    // Keeps the text up to and including the colon: "d: [/x]" becomes "d:".
    std::string letter = text.substr(0, text.find(':') + 1);
    if (c_.fs().DriveReady(letter)) {
      directories_.SetPath(letter);
      view_.ShowDirectories(directories_);
    } else {
      c_.ui().MessageBox(
          c_.texts().GetResourceText(806, {text}) + "\r" + c_.texts().GetResourceText(807),
          Buttons::kOk, "");
    }
    return true;
  });
}

void FVerzeichnisAuswahl::Highlight(int index) {
  if (directories_.SetListIndex(index)) view_.ShowDirectories(directories_);
}

bool FVerzeichnisAuswahl::KeyDown(int key_code) {
  // Decided before the trap, so an arrow key whose action fails is still not passed on.
  bool pass_on = key_code != kKeyLeft && key_code != kKeyRight;
  Trap(c_.ui(), "dirAuswahl_KeyDown", kFiveBlanks, [&] {
    if (key_code == kKeyRight) {
      directories_.SetPath(directories_.Highlighted());
      view_.ShowDirectories(directories_);
    } else if (key_code == kKeyLeft) {
      StepBack();
      view_.ShowDirectories(directories_);
    }
    return true;
  });
  c_.ui().PumpMessages();
  return pass_on;
}

void FVerzeichnisAuswahl::StepBack() {
  // Both are copies, because SetPath replaces the vectors that Highlighted() and path() refer
  // into.
  const std::string highlighted = directories_.Highlighted();
  const std::string current = directories_.path();
  // Ordinal comparison: a subfolder's path extends the current one and so sorts after it; an
  // ancestor's is a prefix of it and sorts before.
  if (highlighted > current) {
    // Only the highlight moves; the folder is not read again.
    directories_.SetListIndex(-1);
  } else if (highlighted != current) {
    directories_.SetPath(highlighted);
  } else if (directories_.ancestor_count() > 0) {
    directories_.SetPath(directories_.List(-2));
    // SetPath has put the highlight on the parent itself. It moves to the folder just left, and
    // stays on the parent if that folder is no longer listed.
    for (int i = 0; i < directories_.count(); ++i) {
      if (EqualsNoCase(directories_.List(i), current)) {
        directories_.SetListIndex(i);
        break;
      }
    }
  }
  // At a root there is nowhere to go back to.
}

void FVerzeichnisAuswahl::KeyUp(int /*key_code*/) { view_.SetPathText(directories_.Highlighted()); }

void FVerzeichnisAuswahl::MouseDown() {
  Trap(c_.ui(), "dirAuswahl_MouseDown", kFiveBlanks, [&] {
    // If this raises, the redraw and the path box update below are not reached.
    directories_.SetPath(directories_.Highlighted());
    view_.ShowDirectories(directories_);
    view_.SetPathText(directories_.path());
    return true;
  });
}

bool FVerzeichnisAuswahl::OK() {
  c_.vars().SelectedDirectory = view_.PathText();
  if (!CreatePath(c_, view_.PathText())) return false;
  c_.vars().SelectedDirectory = view_.PathText();
  view_.Hide();
  return true;
}

void FVerzeichnisAuswahl::Cancel() {
  c_.vars().SelectedDirectory.clear();
  view_.Hide();
}

}  // namespace kav
