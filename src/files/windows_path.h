// Windows paths as pure data: parsing, lexical normalisation and joining back. Nothing here
// touches the host; the file system maps the result through the prefix's drive map.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

// Where a path is anchored.
enum class PathRoot {
  kDrive,          // "C:\dir": absolute on a drive letter
  kUnc,            // "\\server\share\dir": absolute on a network share
  kRooted,         // "\dir": the root of the current directory's drive
  kDriveRelative,  // "C:dir": relative to the current directory when it is on C:, else C:'s root
  kRelative,       // "dir": relative to the current directory
};

struct WindowsPath {
  PathRoot root = PathRoot::kRelative;
  char drive = 0;      // 'A'..'Z' for kDrive and kDriveRelative
  std::string server;  // kUnc
  std::string share;   // kUnc
  // Components after lexical normalisation. Only kRelative and kDriveRelative paths may begin
  // with ".." entries (they climb out of the current directory once it is known); no other
  // component is ever "", "." or "..".
  std::vector<std::string> components;

  bool IsAbsolute() const { return root == PathRoot::kDrive || root == PathRoot::kUnc; }
  bool operator==(const WindowsPath&) const = default;
};

// True iff `name` can be one component of a Windows path: not empty, no control characters, none
// of \ / : * ? " < > |, and no trailing blank or dot (Windows would drop them).
bool IsValidWindowsName(std::string_view name);

// Drops the trailing blanks and dots of a component, as Windows does ("a. ." -> "a").
std::string_view TrimTrailingDotsAndBlanks(std::string_view component);

// Parses a path: "\" and "/" both separate, repeated separators count once, "." and ".." are
// resolved lexically and never climb above the root, trailing blanks and dots of a component are
// dropped (a component left empty counts as "."). Letters of drives are returned upper case.
// Empty when the text is no path: a UNC path without server or share, or a component that
// contains a character Windows refuses in names (wildcards, ":" after the drive, NUL...).
std::optional<WindowsPath> ParseWindowsPath(std::string_view text);

// The absolute form of `path` given the current directory `current` (which must be absolute).
// Leading ".." entries climb out of the current directory and stop at its drive's root.
WindowsPath MakeAbsolute(const WindowsPath& path, const WindowsPath& current);

// The text of a path: "C:\a\b", "C:\" for a root, "\\srv\share\a", "\\srv\share\" for a share's
// root, "\a", "C:a", "a\b", "." for an empty relative path.
std::string JoinWindowsPath(const WindowsPath& path);

}  // namespace kav
