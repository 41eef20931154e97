// The directory chooser FVerzeichnisAuswahl without its window: a drive list, a directory list
// driven by keyboard and mouse, and a path box. It starts from SelectedDirectory and leaves its
// choice there (the path box's text after OK, "" after Cancel). There is one instance per loaded
// converter; OK and Cancel only hide it, so it keeps its state between openings.
//
// A run-time error inside a key, mouse or drive handler (a folder removed meanwhile) shows the
// trap message titled with the handler's name (dirAuswahl_KeyDown, dirAuswahl_MouseDown,
// drvAuswahl_Change) and leaves the lists as they were, so the dialog stays usable.
#pragma once

#include <string>
#include <string_view>

#include "dialogs/directory_list.h"
#include "texts/apply_texts.h"

namespace kav {

class LoadedConverter;

// What the chooser needs of its window.
class ChooserView {
 public:
  virtual ~ChooserView() = default;
  // Redraws the drive list (drvAuswahl): its entries and the selected one.
  virtual void ShowDrives(const DriveList& drives) = 0;
  // Redraws the directory list (dirAuswahl): its entries, their levels and the highlight.
  virtual void ShowDirectories(const DirectoryList& directories) = 0;
  // The path box (txtPfad).
  virtual std::string PathText() = 0;
  virtual void SetPathText(std::string_view text) = 0;
  // The window with its tagged controls, for the caption texts.
  virtual DialogWindow& TextWindow() = 0;
  // Hides the window, which ends its modal display.
  virtual void Hide() = 0;
};

class FVerzeichnisAuswahl {
 public:
  // Key codes of the keys the directory list handles itself.
  static constexpr int kKeyLeft = 37;
  static constexpr int kKeyRight = 39;

  // The lists start at the file system's current directory and its drive.
  FVerzeichnisAuswahl(LoadedConverter& c, ChooserView& view);

  // To be called each time the window is shown: loads the instance the first time, then
  // applies the caption texts.
  void Open();

  // Loading; once per instance. Takes "DefaultProjectsPath" (HKEY_CURRENT_USER) as
  // SelectedDirectory when it is set, selects its drive, appends "\" to SelectedDirectory, walks
  // the directory list down its levels as far as they exist, and puts the list's path into the
  // path box. A step that fails is skipped; nothing is reported.
  void Load();
  bool loaded() const { return loaded_; }
  // Activation: the caption texts of the current language.
  void Activate();

  // The user selected drive list entry `index`; DriveChanged runs when the selection changed.
  void SelectDrive(int index);
  // A ready drive: the directory list goes to that drive's current directory. Otherwise message
  // 806 (the drive list's text) and, on a new line, 807; the list stays. The path box is kept.
  void DriveChanged();

  // The directory list's own highlight moved to `index` (its own arrow keys, a press on an
  // entry); an index outside the list is ignored.
  void Highlight(int index);
  // A key pressed in the directory list. Right opens the highlighted entry; Left steps back (to
  // the current directory from a subfolder, to a highlighted ancestor, or up one level with the
  // folder just left highlighted; nothing at a root). Then the waiting window events run.
  // Returns true when the key is to be passed on to the list's own handling (every other key).
  bool KeyDown(int key_code);
  // A key released in the directory list: the highlighted entry goes into the path box.
  void KeyUp(int key_code);
  // A mouse button pressed in the directory list, after the pressed entry was highlighted: it
  // becomes the current directory and goes into the path box.
  void MouseDown();

  // OK: the path box's text must name a directory that exists or can be made (CreatePath, with
  // its messages). Then it is SelectedDirectory and the window hides; true. Otherwise the window
  // stays and SelectedDirectory holds the text anyway; false.
  bool OK();
  // Cancel: SelectedDirectory is "", the window hides.
  void Cancel();
  // Closing through the window's frame counts as Cancel.
  void Close() { Cancel(); }

  const DriveList& drives() const { return drives_; }
  const DirectoryList& directories() const { return directories_; }

 private:
  void StepBack();

  LoadedConverter& c_;
  ChooserView& view_;
  DriveList drives_;
  DirectoryList directories_;
  bool loaded_ = false;
};

}  // namespace kav
