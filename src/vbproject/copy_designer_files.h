// The Visual Basic project copier (module MCopyDesignerFiles): copies a project file with its
// member files under a new name into a target folder and rewrites the lines naming the project.
//
// Texts: names and folders are UTF-8 (Windows paths); lines of project files are ANSI bytes
// (Windows-1252) and stay so; names written into a file are encoded to ANSI first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

class LoadedConverter;
struct DesignerCopyState;

// Project kinds: 1 and 2 are Visual Basic 6 projects, 3 an eMbedded Visual Basic project.
inline constexpr int32_t kVb6Project = 1;
inline constexpr int32_t kEmbeddedProject = 3;

// Fills the extension table of `state` for `ProjectKind`; another kind leaves it as it was.
void FillExtensionTable(DesignerCopyState& state, int32_t ProjectKind);

// Copies <SourceFolder>\<SourceName><ProjectExt> to <TargetFolder>\<TargetName><ProjectExt>,
// creating TargetFolder when missing. Member lines are handed to GetSourceFileDescription, which
// copies the member's files; the lines naming the project are rewritten; every other line is
// written byte for byte. The new project file is built in memory and written once, atomically,
// at the end. Returns false without a message when the source project file does not exist;
// every other run-time error shows "<number>   <description>" titled "SaveDesignerFile", gives
// false and leaves the target project file as it was. Sets the copier state of `c` for the call.
bool SaveDesignerFile(LoadedConverter& c, std::string_view SourceFolder,
                      std::string_view SourceName, std::string_view TargetFolder,
                      std::string_view TargetName, int32_t ProjectKind,
                      std::string_view RemoteFolder, std::string_view AppendSection,
                      std::string_view ParentFlag);

// Handles one member line (ANSI) of a project being copied by SaveDesignerFile, whose state it
// reads: copies the member's files (and companions) from their source folder into TargetFolder,
// renames the project inside copied form-like files, and sets NewLine (ANSI) to the member line
// of the new project, which names the file alone. A main file that exists only under the name
// the line gives, with its own extension, is copied under that name and the line names it. Other
// keys leave NewLine as it is. Missing files are skipped. Within one SaveDesignerFile, a file
// copied over one that an earlier line of the project copied from elsewhere (two members of one
// name from two folders) stays the later one, and is reported (text 845, "Information") and noted
// in the account. Returns true when the line was handled; a run-time error gives false:
// silently for error 70, else with "<number>   <description>" titled
// "GetSourceFileDescription".
bool GetSourceFileDescription(LoadedConverter& c, std::string_view Line,
                              std::string_view SourceFolder, std::string_view TargetFolder,
                              std::string& NewLine);

// What one member line asks for, worked out without touching any file.
struct MemberPlan {
  std::string new_line;            // ANSI, the line for the new project file
  std::string source_dir;          // UTF-8 Windows path of the member's folder
  std::vector<std::string> files;  // UTF-8 file names to copy, the main file first
  // The main file as the line names it, when the key's extension gives another name
  // ("Module=HIKET54; HIKET54.IEV" gives HIKET54.bas): UTF-8, and the line (ANSI) that names it.
  // Copied under this name where the file the extension gives does not exist. Empty otherwise.
  std::string named_file;
  std::string named_line;
  bool begin_lines = false;        // rename the project in the main file's "Begin" lines
  bool project_name_line = false;  // and, before that, in its "ProjectName" line
};

// The plan for `line` read from a project in `source_folder`, with the extensions of `state`;
// nullopt when the line's key (trimmed, any case) is not a member key. The member's file name is
// what follows the last "\" or "/" of its path, so the files always land in the target folder
// itself. Raises 5 for a line without "=", a Module or Class value without ";", a ResFile32
// value shorter than its quotes and a file name without ".".
std::optional<MemberPlan> PlanMemberLine(std::string_view line, std::string_view source_folder,
                                         const DesignerCopyState& state);
// The same into `plan`, whose texts keep their room from the line before: false (the plan then
// as it was) for a line whose key is not a member key.
bool PlanMemberLine(std::string_view line, std::string_view source_folder,
                    const DesignerCopyState& state, MemberPlan& plan);

// What SaveDesignerFile writes for a line that is not a member line.
struct ProjectLineNames {
  std::string_view TargetName;    // ANSI
  std::string_view RemoteFolder;  // ANSI
  std::string_view ParentFlag;
  int32_t ProjectKind;
};

// True iff the key of `line` (the text before its first "=", not trimmed) is a member key.
bool IsMemberLine(std::string_view line);

// True for a line that the copy keeps as it is and that names, by a relative path climbing above
// the project's folder ("Reference=*\A..\Shared\Tools.vbp", "HelpFile=\"..\help.hlp\""), a
// file that the new project's copy no longer reaches.
bool PointsOutsideTree(std::string_view line);

// The line (ANSI, without line end) written for a non-member project-file line; nullopt when
// none is written (ExeName32 of an unknown kind).
std::optional<std::string> RewriteProjectLine(std::string_view line, const ProjectLineNames& names);

}  // namespace kav
