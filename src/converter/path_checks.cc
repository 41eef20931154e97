#include "converter/path_checks.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "converter/converter.h"
#include "locale/code_page.h"
#include "runtime/error.h"
#include "runtime/trap.h"

namespace kav {
namespace {

constexpr std::string_view kInformation = "Information";
// All forbidden characters are ASCII, so a byte search in UTF-8 text finds exactly them.
constexpr std::string_view kPathForbidden = "?|:/\"*><";
constexpr std::string_view kNameForbidden = "?|/\\ \"*<>";

// Splits at every "\"; empty parts stay, so "\\srv\share" gives "", "", "srv", "share".
std::vector<std::string> SplitAtBackslash(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t cut = path.find('\\', start);
    if (cut == std::string_view::npos) {
      parts.emplace_back(path.substr(start));
      return parts;
    }
    parts.emplace_back(path.substr(start, cut - start));
    start = cut + 1;
  }
}

// "C:": a drive as the first part of a local path. Anything else there ("", a folder's name)
// names no drive, so a relative path is refused rather than made below the current directory.
bool IsDrive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

bool Holds(std::string_view text, std::string_view forbidden) {
  return text.find_first_of(forbidden) != std::string_view::npos;
}

void ShowInformation(LoadedConverter& c, int32_t text_id, const std::string& value) {
  c.ui().MessageBox(c.texts().GetResourceText(text_id, {value}), Buttons::kOk, kInformation);
}

// A message of CreatePath, shown under the application's title.
void ShowUntitled(LoadedConverter& c, int32_t text_id, const std::string& value) {
  c.ui().MessageBox(c.texts().GetResourceText(text_id, {value}), Buttons::kOk, "");
}

// Makes one folder level. A folder that another program made since it was looked for is what
// was wanted: two conversions started at once into one new parent folder both go on.
void CreateFolderLevel(FileSystem& fs, const std::string& folder) {
  try {
    fs.CreateFolder(folder);
  } catch (const RuntimeError& e) {
    if (e.number() != err::kFileExists || !fs.FolderExists(folder)) throw;
  }
}

}  // namespace

std::string PathCharacterList() { return "\r >  <  \"  ?  :  *  /  \\  | \r"; }

std::string NameCharacterList() { return "| ? / \\ \" * < >"; }

bool CheckPathString(LoadedConverter& c, std::string_view path, int32_t text_id) {
  return Trap(c.ui(), "CheckPathString", kFiveBlanks, [&] {
    std::vector<std::string> parts = SplitAtBackslash(path);
    bool refused = false;
    if (parts.size() < 2) {
      refused = Holds(path, kPathForbidden);
    } else {
      // Part 0 is the drive ("C:") or the empty start of a network path, and is not tested.
      for (size_t i = 1; i < parts.size() && !refused; ++i) {
        refused = Holds(parts[i], kPathForbidden);
      }
    }
    if (!refused) return true;
    ShowInformation(c, text_id, PathCharacterList());
    return false;
  });
}

bool CheckNameString(LoadedConverter& c, std::string_view name, int32_t text_id) {
  return Trap(c.ui(), "CheckNameString", kFiveBlanks, [&] {
    if (!Holds(name, kNameForbidden)) return true;
    ShowInformation(c, text_id, NameCharacterList());
    return false;
  });
}

bool CreatePath(LoadedConverter& c, std::string_view path) {
  return Trap(c.ui(), "CreatePath", kFiveBlanks, [&] {
    FileSystem& fs = c.fs();
    if (fs.FolderExists(path)) return true;
    if (path.find('\\') == std::string_view::npos) {
      ShowUntitled(c, 805, std::string(path));
      return false;
    }
    std::vector<std::string> parts = SplitAtBackslash(path);
    size_t n = parts.size() - 1;
    if (!CheckPathString(c, path, 530)) return false;

    bool network = parts[0].empty() && parts[1].empty() && n >= 3;
    if (!network) {
      if (!IsDrive(parts[0]) || !fs.DriveExists(parts[0])) {
        ShowUntitled(c, 809, parts[0]);
        return false;
      }
      // An empty part makes `current` end in "\", which names an existing folder: nothing is
      // made for it.
      std::string current = parts[0];
      for (size_t i = 1; i <= n; ++i) {
        current += "\\" + parts[i];
        if (!fs.FolderExists(current)) CreateFolderLevel(fs, current);
      }
      return true;
    }
    // \\server\share\...: the share must exist; the levels below it are made.
    std::string current = "\\";
    for (size_t i = 2; i <= n; ++i) {
      current += "\\" + parts[i];
      if (i == 3 && !fs.FolderExists(current)) {
        ShowUntitled(c, 805, current);
        return false;
      }
      if (i >= 4 && !fs.FolderExists(current)) CreateFolderLevel(fs, current);
    }
    return true;
  });
}

std::string BoxLabel(LoadedConverter& c, Box box) {
  // The text ids of each box's group heading and own label.
  struct Caption {
    Box box;
    int32_t heading, label;
  };
  static constexpr Caption kCaptions[] = {
      {Box::kProjectName, 2, 3}, {Box::kProjectPath, 2, 4}, {Box::kServerName, 5, 6},
      {Box::kServerPath, 5, 7},  {Box::kClientName, 8, 9},  {Box::kClientPath, 8, 10},
  };
  for (const Caption& caption : kCaptions) {
    if (caption.box == box) {
      return c.texts().GetResourceText(caption.heading) + " " +
             c.texts().GetResourceText(caption.label);
    }
  }
  return {};
}

bool IsReservedDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  base = base.substr(0, base.find_last_not_of(' ') + 1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (EqualsAsciiNoCase(base, device)) return true;
  }
  return base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
         (EqualsAsciiNoCase(base.substr(0, 3), "COM") ||
          EqualsAsciiNoCase(base.substr(0, 3), "LPT"));
}

namespace {

// A character for a message: itself in quotes, a control character by its code.
std::string ShownCharacter(char ch) {
  if (static_cast<unsigned char>(ch) >= 0x20) return std::string("'") + ch + "'";
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
  return code;
}

// The first control character (1 to 31, or a NUL that came along) of `text`, else npos.
size_t FindControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x20) return i;
  }
  return std::string_view::npos;
}

// Text 814: `text` typed into `box` is not UTF-8 (only what the command line passes on can be
// so): the first byte that is no character, by value and position.
bool RefuseNonUtf8(LoadedConverter& c, std::string_view text, Box box) {
  const size_t at = FirstNonUtf8(text);
  if (at == std::string_view::npos) return true;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[at]));
  c.ui().MessageBox(
      c.texts().GetResourceText(814, {BoxLabel(c, box), byte, std::to_string(at + 1)}),
      Buttons::kOk, kInformation);
  return false;
}

// Texts 815 to 817 for one name of a file or folder typed into `box`; `extra` are further
// characters Windows forbids there that the older check of the box lets pass.
bool CheckFileNamePart(LoadedConverter& c, std::string_view part, Box box, std::string_view extra) {
  size_t bad = std::min(FindControl(part), part.find_first_of(extra));
  if (bad != std::string_view::npos) {
    c.ui().MessageBox(c.texts().GetResourceText(815, {BoxLabel(c, box), ShownCharacter(part[bad])}),
                      Buttons::kOk, kInformation);
    return false;
  }
  if (part.empty() || part == "." || part == "..") return true;
  const std::string shown = ShortenForMessage(part);
  if (IsReservedDeviceName(part)) {
    c.ui().MessageBox(c.texts().GetResourceText(816, {BoxLabel(c, box), shown}), Buttons::kOk,
                      kInformation);
    return false;
  }
  if (part.back() == ' ' || part.back() == '.') {
    c.ui().MessageBox(
        c.texts().GetResourceText(817, {BoxLabel(c, box), shown, ShownCharacter(part.back())}),
        Buttons::kOk, kInformation);
    return false;
  }
  return true;
}

}  // namespace

bool CheckNameIsFileName(LoadedConverter& c, std::string_view name, Box box) {
  return Trap(c.ui(), "CheckNameIsFileName", kFiveBlanks,
              [&] { return RefuseNonUtf8(c, name, box) && CheckFileNamePart(c, name, box, ":"); });
}

bool CheckPathIsFolderPath(LoadedConverter& c, std::string_view path, Box box) {
  return Trap(c.ui(), "CheckPathIsFolderPath", kFiveBlanks, [&] {
    if (!RefuseNonUtf8(c, path, box)) return false;
    std::vector<std::string> parts = SplitAtBackslash(path);
    // As in CheckPathString: part 0 holds the drive or the empty start of a network path.
    for (size_t i = parts.size() < 2 ? 0 : 1; i < parts.size(); ++i) {
      if (!CheckFileNamePart(c, parts[i], box, "")) return false;
    }
    return true;
  });
}

namespace {

// The characters of UTF-8 `text` that Windows-1252 cannot hold, each once, in their order.
std::string CharactersOutsideAnsi(std::string_view text) {
  std::string outside;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - i);
    const std::string_view character = text.substr(i, length);
    i += length;
    if (FromAnsi(ToAnsi(character)) == character) continue;
    if (outside.find(character) != std::string::npos) continue;
    if (!outside.empty()) outside += ' ';
    outside += character;
  }
  return outside;
}

}  // namespace

bool CheckNameFitsFiles(LoadedConverter& c, std::string_view name) {
  return Trap(c.ui(), "CheckNameFitsFiles", kFiveBlanks, [&] {
    // The project files write the name in their code page: a character it lacks would be "?"
    // there while the file on disk keeps it, and the files would not name each other.
    const std::string outside = CharactersOutsideAnsi(name);
    if (!outside.empty()) {
      c.ui().MessageBox(c.texts().GetResourceText(811, {ShortenForMessage(name), outside}),
                        Buttons::kOk, kInformation);
      return false;
    }
    const size_t longest = name.size() + kLongestProjectFileEnding.size();
    if (longest > kMaxFileNameBytes) {
      c.ui().MessageBox(c.texts().GetResourceText(
                            812, {std::to_string(longest), std::to_string(kMaxFileNameBytes)}),
                        Buttons::kOk, kInformation);
      return false;
    }
    return true;
  });
}

std::optional<WindowsPath> ResolveFolderPath(FileSystem& fs, std::string_view path) {
  std::optional<WindowsPath> parsed = ParseWindowsPath(path);
  if (!parsed) return std::nullopt;
  if (parsed->IsAbsolute()) return parsed;
  std::optional<WindowsPath> current;
  if (!Skip([&] { current = ParseWindowsPath(fs.CurrentDirectory()); }) || !current ||
      !current->IsAbsolute()) {
    return std::nullopt;
  }
  return MakeAbsolute(*parsed, *current);
}

bool SameDirectory(FileSystem& fs, std::string_view a, std::string_view b) {
  if (fs.FolderExists(a) && fs.FolderExists(b)) return fs.SameFolder(a, b);
  const std::optional<WindowsPath> resolved_a = ResolveFolderPath(fs, a);
  const std::optional<WindowsPath> resolved_b = ResolveFolderPath(fs, b);
  if (!resolved_a || !resolved_b) return EqualsNoCase(a, b);
  return EqualsNoCase(JoinWindowsPath(*resolved_a), JoinWindowsPath(*resolved_b));
}

}  // namespace kav
