// Checks of the directories and project names the user types, and creation of a directory level by
// level. Each function shows its own message box when it refuses and traps run-time errors (error
// number, five blanks, description; titled with its own name), returning false after either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kav {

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

// The placeholder values of the two refusal messages.
std::string PathCharacterList();  // CR, " >  <  \"  ?  :  *  /  \\  | ", CR
std::string NameCharacterList();  // "| ? / \\ \" * < >"

}  // namespace kav
