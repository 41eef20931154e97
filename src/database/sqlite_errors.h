// The run-time error a failed SQLite call on a whole project file stands for, shared by the copy
// and the check of a single project.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace kav {

// Raises the error of `rc` for the file shown as `shown`, with SQLite's own words; `verb` says
// what could not be done to it ("copied", "checked").
[[noreturn]] void RaiseSqliteFileError(sqlite3* db, int rc, const std::string& shown,
                                       std::string_view verb);

}  // namespace kav
