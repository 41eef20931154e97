/*
 * Keeps the chooser's two lists as plain data read from the file system. The directory list holds
 * the chain from the root to the current directory in one vector and the subfolders in another,
 * and maps negative and non-negative indexes onto them. Changing the directory goes through
 * SetPath, which builds both vectors aside and swaps them in only when every level was found. The
 * drive list selects by letter and tells its caller whether the selection moved.
 */
#include "dialogs/directory_list.h"

#include <optional>

#include "files/windows_path.h"
#include "locale/code_page.h"
#include "runtime/error.h"

namespace kav {
namespace {

// Accessors that return a reference need an object that outlives the call, so they share this one
// empty string.
const std::string& NoEntry() {
  static const std::string empty;
  return empty;
}

// A root already ends in a backslash: "C:\" and "Work" give "C:\Work", while "C:\Work" and "Sub"
// need one added.
std::string Child(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

}  // namespace

DirectoryList::DirectoryList(FileSystem& fs) : fs_(fs) {
  try {
    SetPath(fs_.CurrentDirectory());
    return;
  } catch (const RuntimeError&) {
  }
  try {
    SetPath("C:\\");
  } catch (const RuntimeError&) {
  }
}

const std::string& DirectoryList::path() const {
  return above_.empty() ? NoEntry() : above_.back();
}

void DirectoryList::SetPath(std::string_view path) {
  std::string shown(path);
  // Raising leaves SetPath at once, so the code after each check can rely on it. The message shows
  // the path as it was given, not the absolute form.
  auto not_found = [&] { Raise(err::kPathNotFound, "Path not found: " + shown); };
  std::optional<WindowsPath> parsed;
  if (!path.empty()) parsed = ParseWindowsPath(path);
  if (!parsed) not_found();
  WindowsPath absolute = *parsed;
  if (!absolute.IsAbsolute()) {
    std::optional<WindowsPath> current = ParseWindowsPath(fs_.CurrentDirectory());
    if (!current || !current->IsAbsolute()) not_found();
    absolute = MakeAbsolute(absolute, *current);
  }

  // Each level from the root down, spelt as stored.
  WindowsPath level = absolute;
  // Keeps the root part and drops the folders, which are added back one at a time. "c:\work\sub"
  // is collected as "C:\", "C:\Work" and "C:\Work\Sub".
  level.components.clear();
  std::vector<std::string> above;
  above.push_back(JoinWindowsPath(level));
  if (!fs_.FolderExists(above.back())) not_found();
  for (const std::string& component : absolute.components) {
    level.components.push_back(component);
    std::string text = JoinWindowsPath(level);
    if (!fs_.FolderExists(text)) not_found();
    // The stored spelling replaces the typed one before the next level is joined on, so all deeper
    // paths inherit it.
    level.components.back() = fs_.ActualName(text);
    above.push_back(JoinWindowsPath(level));
  }
  std::vector<std::string> below;
  for (const std::string& name : fs_.SubFolders(above.back())) {
    below.push_back(Child(above.back(), name));
  }
  // From here nothing looks up a folder any more, so a failure above leaves the old list whole.
  // The given path may itself refer to an entry of these vectors, so it must not be read after
  // this point.
  above_ = std::move(above);
  below_ = std::move(below);
  list_index_ = -1;
}

void DirectoryList::Refresh() {
  if (above_.empty()) return;
  std::string current = above_.back();
  // Raises like any other change of directory when the folder is gone, and the old entries then
  // remain.
  SetPath(current);
}

const std::string& DirectoryList::List(int index) const {
  // An empty list still counts -1 as a valid index, since first_index() is then -1, hence the
  // second test.
  if (!IsValidIndex(index) || above_.empty()) return NoEntry();
  if (index >= 0) return below_[static_cast<size_t>(index)];
  // Counts back from the end: with three levels, -1 is element 2 and -3 is element 0, the root.
  return above_[above_.size() - static_cast<size_t>(-index)];
}

bool DirectoryList::SetListIndex(int index) {
  if (!IsValidIndex(index)) return false;
  list_index_ = index;
  return true;
}

std::string DirectoryList::DisplayName(int index) const {
  if (!IsValidIndex(index) || above_.empty()) return "";
  // The root is returned whole, because cutting "C:\" after its last backslash would leave
  // nothing.
  if (index == first_index()) return above_.front();
  const std::string& entry = List(index);
  return entry.substr(entry.rfind('\\') + 1);
}

int DirectoryList::Level(int index) const {
  if (!IsValidIndex(index)) return 0;
  if (index >= 0) return ancestor_count() + 1;
  // With first_index() at -3, the indexes -3, -2 and -1 give levels 0, 1 and 2, and the subfolders
  // above get 3.
  return index - first_index();
}

DriveList::DriveList(FileSystem& fs) : fs_(fs) {
  Refresh();
  try {
    SetDrive(fs_.CurrentDirectory());
  } catch (const RuntimeError&) {
    // The current directory has no listed drive, so the first entry is selected if there is one.
    if (!drives_.empty()) list_index_ = 0;
  }
}

void DriveList::Refresh() {
  // Remembers the letter, not the index, as positions can shift when drives come or go. With no
  // selection it is 0, which matches no drive letter.
  char selected = list_index_ >= 0 ? drives_[static_cast<size_t>(list_index_)].letter : 0;
  drives_ = fs_.Drives();
  list_index_ = -1;
  for (int i = 0; i < count(); ++i) {
    if (drives_[static_cast<size_t>(i)].letter == selected) list_index_ = i;
  }
}

std::string DriveList::Text(int index) const {
  if (index < 0 || index >= count()) return "";
  const DriveInfo& d = drive(index);
  return std::string(1, AsciiLower(d.letter)) + ": [" + d.host_path + "]";
}

bool DriveList::SetListIndex(int index) {
  if (index < 0 || index >= count()) return false;
  list_index_ = index;
  return true;
}

bool DriveList::SetDrive(std::string_view path) {
  char letter = path.empty() ? 0 : AsciiUpper(path[0]);
  for (int i = 0; i < count(); ++i) {
    // The range test keeps an empty path, a digit or the backslash of a share from matching an
    // entry.
    if (letter >= 'A' && letter <= 'Z' && drive(i).letter == letter) {
      bool changed = i != list_index_;
      list_index_ = i;
      return changed;
    }
  }
  Raise(err::kDeviceUnavailable, "Device unavailable: " + std::string(path));
}

}  // namespace kav
