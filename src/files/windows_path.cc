/*
 * Parses Windows paths into a root and a list of cleaned components, makes them absolute and
 * writes them out again, all without asking the file system. ParseWindowsPath settles the root
 * first, because the root decides whether a leading ".." is kept or dropped, and then lets
 * AppendComponents fill the list. MakeAbsolute later spends the kept ".." entries on the current
 * directory. JoinWindowsPath relies on components that are already normalised and checks nothing
 * itself.
 */
#include "files/windows_path.h"

namespace kav {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits `text` at separators, skipping empty pieces.
std::vector<std::string_view> SplitComponents(std::string_view text) {
  // The pieces are views into `text`, so they must not outlive it.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (end > start) pieces.push_back(text.substr(start, end - start));
    // Steps over the separator. At the end of the text this gives size + 1, which still ends the
    // loop.
    start = end + 1;
  }
  return pieces;
}

// Applies the components of `pieces` to `out`. `keep_leading_dotdot`: a ".." that finds nothing
// to remove is kept (relative paths), else it is dropped (it would climb above the root).
bool AppendComponents(const std::vector<std::string_view>& pieces, bool keep_leading_dotdot,
                      std::vector<std::string>& out) {
  for (std::string_view piece : pieces) {
    if (piece == ".") continue;
    if (piece == "..") {
      // A kept ".." must not be removed by the next one. For the relative "a\..\..\x" the list
      // goes from [a] to [], then to [..] and [.., x]; under a fixed root the second ".." vanishes
      // and [x] is left.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (keep_leading_dotdot) {
        out.emplace_back("..");
      }
      continue;
    }
    // Trimming comes after the tests for "." and "..", since it would turn ".." into an empty name
    // and lose the step up. A piece such as "..." does become empty here and is skipped.
    std::string_view name = TrimTrailingDotsAndBlanks(piece);
    if (name.empty()) continue;
    if (!IsValidWindowsName(name)) return false;
    out.emplace_back(name);
  }
  return true;
}

// Server or share of a UNC path: one valid name, after trimming.
std::optional<std::string> UncName(std::string_view piece) {
  std::string_view name = TrimTrailingDotsAndBlanks(piece);
  // A ".." in this place trims to nothing and is refused, so "\\srv\..\x" is no path.
  if (!IsValidWindowsName(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

bool IsValidWindowsName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and
    // pass for control characters.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  return name.back() != ' ' && name.back() != '.';
}

std::string_view TrimTrailingDotsAndBlanks(std::string_view component) {
  size_t end = component.size();
  while (end > 0 && (component[end - 1] == ' ' || component[end - 1] == '.')) --end;
  // Still a view into the caller's text, empty when there was nothing but dots and blanks.
  return component.substr(0, end);
}

std::optional<WindowsPath> ParseWindowsPath(std::string_view text) {
  WindowsPath path;
  std::string_view rest = text;
  // Must come before the test for a single leading separator, which would take a share for a
  // rooted path.
  if (rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1])) {
    std::vector<std::string_view> pieces = SplitComponents(rest);
    if (pieces.size() < 2) return std::nullopt;
    auto server = UncName(pieces[0]);
    auto share = UncName(pieces[1]);
    if (!server || !share) return std::nullopt;
    path.root = PathRoot::kUnc;
    path.server = *server;
    path.share = *share;
    // Server and share are part of the root, so ".." can never remove them: "\\srv\share\..\..\x"
    // keeps just the component x.
    pieces.erase(pieces.begin(), pieces.begin() + 2);
    if (!AppendComponents(pieces, false, path.components)) return std::nullopt;
    return path;
  }
  // A colon after anything but a letter is left in place and later refused as part of a name, as
  // in "1:\x".
  if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == ':') {
    path.drive = UpperAscii(rest[0]);
    rest.remove_prefix(2);
    // Only the separator after the colon tells "C:\x" from "C:x".
    path.root =
        (!rest.empty() && IsSeparator(rest[0])) ? PathRoot::kDrive : PathRoot::kDriveRelative;
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    path.root = PathRoot::kRooted;
  }
  bool relative = path.root == PathRoot::kRelative || path.root == PathRoot::kDriveRelative;
  if (!AppendComponents(SplitComponents(rest), relative, path.components)) return std::nullopt;
  return path;
}

WindowsPath MakeAbsolute(const WindowsPath& path, const WindowsPath& current) {
  // Drive and share paths come back unchanged; `current` plays no part for them.
  if (path.IsAbsolute()) return path;
  WindowsPath result = current;
  switch (path.root) {
    case PathRoot::kRooted:
      // Keeps the drive or share of `current` and drops its folders, so "\x" in "\\srv\share\a"
      // gives "\\srv\share\x".
      result.components.clear();
      break;
    case PathRoot::kDriveRelative:
      // A current directory on a share has no drive letter to match, so it takes this branch too.
      if (current.root != PathRoot::kDrive || current.drive != path.drive) {
        // Another drive: its own current directory is not kept, so it is its root.
        result = WindowsPath{};
        result.root = PathRoot::kDrive;
        result.drive = path.drive;
      }
      break;
    default:
      break;
  }
  for (const std::string& component : path.components) {
    if (component == "..") {
      // With nothing left to remove, ".." is ignored: "C:..\..\x" in "C:\dir" gives "C:\x".
      if (!result.components.empty()) result.components.pop_back();
    } else {
      result.components.push_back(component);
    }
  }
  return result;
}

// The absolute roots end in a separator of their own, so the loop below puts one only between
// components.
std::string JoinWindowsPath(const WindowsPath& path) {
  std::string out;
  switch (path.root) {
    case PathRoot::kDrive:
      out = std::string(1, path.drive) + ":\\";
      break;
    case PathRoot::kUnc:
      out = "\\\\" + path.server + "\\" + path.share + "\\";
      break;
    case PathRoot::kRooted:
      out.push_back('\\');  // (an assignment of "\\" draws a false warning from GCC 12)
      break;
    case PathRoot::kDriveRelative:
      out = std::string(1, path.drive) + ":";
      break;
    case PathRoot::kRelative:
      // An empty text would not show that the current directory is meant.
      if (path.components.empty()) return ".";
      break;
  }
  for (size_t i = 0; i < path.components.size(); ++i) {
    if (i > 0) out += '\\';
    out += path.components[i];
  }
  return out;
}

}  // namespace kav
