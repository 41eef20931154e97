// The system configuration rows (TcfgSystem: Section, Entry, Value) of a new project: single-row
// read, edit, write and remove, and the two writers that make the copied rows describe the new
// server or client project. A row is addressed by section and entry; every search takes the
// first matching row. Each operation traps its own errors: message "<number>   <description>",
// OK only, titled with the operation's name, result false. A missing row is no error.
#pragma once

#include <string>

#include "converter/converter.h"
#include "converter/request.h"
#include "converter/roles.h"

namespace kav {

// The criterion that finds a row: Section='<section>' AND Entry='<entry>', with any apostrophe
// in the names doubled so that a name never changes what the criterion says.
std::string SystemRowCriterion(const std::string& section, const std::string& entry);

// Sets `value` to the row's Value as text and returns true; false (value untouched) when there is
// no such row or the Value cannot be read as text (Null: reported).
bool ReadSystemInfo(LoadedConverter& converter, const Role& role, std::string section,
                    std::string entry, std::string& value);
// Stores `value` in the row's Value; false when there is no such row (none is added).
bool EditSystemInfo(LoadedConverter& converter, const Role& role, std::string section,
                    std::string entry, std::string value);

bool ReadServerSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                          std::string& value);
bool EditServerSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                          std::string value);
bool ReadClientSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                          std::string& value);
bool EditClientSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                          std::string value);
// Appends a row without searching, so an existing pair then exists twice. True once stored.
bool WriteClientSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                           std::string value);
// Deletes the first matching row; false when there is none.
bool RemoveClientSystemInfo(LoadedConverter& converter, std::string section, std::string entry);

// Server: "Global" DesignerProject (<server name>.vbp), ProjectName, ProjectPath, ProjectType
// ("Server"), ProjectTemplate and ProjectTemplate2 ("Server2") are edited; a
// "ServerComponents"/"KaFormula" of "1" (letter case ignored) sets FormulaComponentsInUse (never
// clears it). The names come from the request's server. True at the end.
bool WriteServerSystemEntries(LoadedConverter& converter, const ConversionRequest& request,
                              bool& FormulaComponentsInUse);
// Client: "Global"/"DesignerProject" is read into SingleDesignerProject (kept when missing); the
// six "ServerComponents" rows and "Global"/"ProjectTemplate2" are removed; ProjectName,
// ProjectPath, ProjectType ("Client"), ProjectTemplate ("Client2") and DesignerProject (client
// name, ".", the old designer project's extension) are edited; "ClientConfig" rows
// ServerComputerName ("") and ServerProject (server name) are appended. True at the end.
bool WriteClientSystemEntries(LoadedConverter& converter, const ConversionRequest& request,
                              std::string& SingleDesignerProject);

// The text after the last "." of a file name; the whole name when it has none.
std::string DesignerExtension(const std::string& file_name);

}  // namespace kav
