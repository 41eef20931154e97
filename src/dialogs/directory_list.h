// The models behind the directory chooser's two lists. The toolkit's widgets only draw them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace kav {

// A directory list as the platform's directory list box keeps it. Index -1 is the current
// directory, -2, -3, ... its ancestors up to the root (a drive's "C:\" or a share's
// "\\srv\share\"), 0 .. count()-1 its subfolders, sorted without regard to case. Every entry is a
// full Windows path spelt as the file system stores it; the drive letter is upper case.
class DirectoryList {
 public:
  // Starts at the current directory (FileSystem::CurrentDirectory), or at C:\ when that cannot
  // be shown, or empty (path() "") when neither can.
  explicit DirectoryList(FileSystem& fs);

  // The current directory (entry -1).
  const std::string& path() const;
  // Makes `path` the current directory, read afresh, with the highlight on it. A relative path
  // is taken from the current directory of the file system, and "X:" alone means that directory
  // when it is on X:, else X:'s root. Raises 76 (the path named) when no such folder exists or
  // the text is no path; the list is then unchanged.
  void SetPath(std::string_view path);
  // Reads the current directory's subfolders again; the highlight goes back to it.
  void Refresh();

  // Number of subfolders (entries 0 .. count()-1).
  int count() const { return static_cast<int>(below_.size()); }
  // Number of ancestors (entries -2 .. -1-ancestor_count()).
  int ancestor_count() const { return above_.empty() ? 0 : static_cast<int>(above_.size()) - 1; }
  // The lowest valid index: the root's.
  int first_index() const { return -1 - ancestor_count(); }
  bool IsValidIndex(int index) const { return index >= first_index() && index < count(); }
  // The entry at `index`; "" for an index outside the list.
  const std::string& List(int index) const;

  // The highlighted entry's index, and the entry itself.
  int list_index() const { return list_index_; }
  const std::string& Highlighted() const { return List(list_index_); }
  // Moves the highlight; false (and no change) for an index outside the list.
  bool SetListIndex(int index);

  // What a row shows: a folder's own name, or the root as it is spelt ("C:\").
  std::string DisplayName(int index) const;
  // The indentation of a row: 0 for the root, one more per level; subfolders one deeper than
  // the current directory.
  int Level(int index) const;

 private:
  FileSystem& fs_;
  std::vector<std::string> above_;  // root .. current directory
  std::vector<std::string> below_;  // subfolders of the current directory
  int list_index_ = -1;
};

// A drive list as the platform's drive list box keeps it: one entry per drive of the file
// system, by letter, shown as "c: [<host folder>]".
class DriveList {
 public:
  explicit DriveList(FileSystem& fs);

  // Reads the drives again; the selection stays on the same letter when it is still there.
  void Refresh();

  int count() const { return static_cast<int>(drives_.size()); }
  const DriveInfo& drive(int index) const { return drives_[static_cast<size_t>(index)]; }
  // The text of entry `index` ("c: [/home/u/.kavorin/drive_c]"); "" outside the list.
  std::string Text(int index) const;
  // The selected entry, -1 when none.
  int list_index() const { return list_index_; }
  // The selected entry's text (the list's text); "" when none is selected.
  std::string text() const { return Text(list_index_); }
  // Selects an entry; false (and no change) for an index outside the list.
  bool SetListIndex(int index);
  // Selects the drive of `path` by its first letter ("d:\x" selects d:). Raises 68 (device
  // unavailable) when the path starts with no letter of a listed drive. True when the selection
  // changed.
  bool SetDrive(std::string_view path);

 private:
  FileSystem& fs_;
  std::vector<DriveInfo> drives_;
  int list_index_ = -1;
};

}  // namespace kav
