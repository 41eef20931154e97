// Checks of the directories and project names the user types, and creation of a directory level by
// level. Each function shows its own message box when it refuses and traps run-time errors (error
// number, five blanks, description; titled with its own name), returning false after either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "converter/request.h"
#include "files/windows_path.h"

namespace kav {

class FileSystem;
class LoadedConverter;

// True when no component of `path` after the first (the drive, or the empty start of a network
// path) holds one of ? | : / " * > <; a path without "\" is tested whole. On refusal shows text
// `text_id` with the list of forbidden characters (framed by CRs) as "@1@", title "Information".
bool CheckPathString(LoadedConverter& c, std::string_view path, int32_t text_id);

// True when `name` holds none of ? | / \ blank " * < >. On refusal shows text `text_id` with the
// visible ones listed as "@1@", title "Information". An empty name passes.
bool CheckNameString(LoadedConverter& c, std::string_view name, int32_t text_id);

// True when the folder `path` exists at the end, missing levels created one by one from the drive
// (or, for \\server\share\..., from below the share, which must exist). An existing folder passes
// unchecked. Refusals: 805 for a path without "\" or a missing share, 809 for a missing drive or
// a first part that is no drive (a relative path; no title of their own), 530 from
// CheckPathString.
bool CreatePath(LoadedConverter& c, std::string_view path);

// The longest name of one folder entry that the host file system holds, in bytes (NAME_MAX).
inline constexpr size_t kMaxFileNameBytes = 255;
// The longest ending the conversion gives a file named after a project: its database's journal.
inline constexpr std::string_view kLongestProjectFileEnding = ".kav-journal";

// True when every file the conversion names after the project `name` can exist. Refusals, each
// with title "Information": text 811 when `name` holds characters that Windows-1252, the code
// page of the project files, cannot hold (the name and those characters as "@1@" and "@2@");
// text 812 when "<name>.kav-journal" is longer than one host file name may be (its length in
// bytes and the limit as "@1@" and "@2@").
bool CheckNameFitsFiles(LoadedConverter& c, std::string_view name);

// The caption of a box as the dialog shows it: the heading of its group and its own label
// ("Server-Projekt Name", "Client-Projekt Verzeichnis").
std::string BoxLabel(LoadedConverter& c, Box box);

// True when the name typed into `box` can be the name of the project's files on every target:
// UTF-8 text (else text 814), no character that Windows forbids in a file name and
// CheckNameString does not test, ":" and the controls 1 to 31 (815), no device name that Windows
// reserves, also with an extension ("CON", "com1.x"; 816), and no dot at its end, which Windows
// drops (817). Each refusal names the box and the character or name, title "Information".
bool CheckNameIsFileName(LoadedConverter& c, std::string_view name, Box box);

// The same for the directory path typed into `box`: UTF-8 throughout (814), and in each
// component after the first (the drive, or the start of a network path; a path without "" is
// tested whole) no control character (815), no device name (816) and no blank or dot at its end
// (817; "." and ".." are no names and pass).
bool CheckPathIsFolderPath(LoadedConverter& c, std::string_view path, Box box);

// True when `component` (one name of a path) is a device name Windows reserves: CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, in any case, also followed by blanks or an extension.
bool IsReservedDeviceName(std::string_view component);

// The folder `path` names, resolved lexically as the file system resolves it ("C:\Work\.." is
// "C:\"); a relative path is taken from the file system's current directory. Empty when the text
// is no path.
std::optional<WindowsPath> ResolveFolderPath(FileSystem& fs, std::string_view path);

// True when `a` and `b` name the same folder: the same host folder when both exist, else the
// same resolved path compared without case (or, when either is no path, the same text).
bool SameDirectory(FileSystem& fs, std::string_view a, std::string_view b);

// The placeholder values of the two refusal messages.
std::string PathCharacterList();  // CR, " >  <  \"  ?  :  *  /  \\  | ", CR
std::string NameCharacterList();  // "| ? / \\ \" * < >"

}  // namespace kav
