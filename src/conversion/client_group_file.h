// The client's Visual Basic projects (module MClientProject): a copy of the single project's
// designer project, and for a project group a group file of the client's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

class LoadedConverter;
struct ClientHandOff;
struct ConversionRequest;

// Gives the client project (the request's client directory and name) its designer project.
// `designer_project` is the single project's designer project file name, relative to the single
// project directory. A name ending in "vbg" (any case) is a project group: the
// client gets <client directory>\<client name>.vbg with the startup member copied as
// <client name>.vbp into the client directory and every other member copied under its own name
// into the subfolder of the client directory named after it; the group member
// "<single name> Formula.vbp" is not copied but recorded, as a full path, in the hand-off's
// FormulaProjectFile.
// Otherwise <single name>.vbp is copied as <client name>.vbp. Members of one base name get
// folders of their own (MemberFolders), which the group file names. A member that fails is left
// out and the next one is processed: a missing member file is passed over without a message; a
// file name without ".", a base name that can be no subfolder, a missing <base>.vbp and a
// project file that could not be written are said (text 840 with the reason, "Information") and
// noted in the account; a group whose startup project was not written has no StartupProject
// line, which is said too (846); a run-time error (the group file cannot be written or read, a
// member's name cannot be read) is reported, "<number>   <description>" titled
// "CreateClientDesignerProject", and that step is skipped. False when the client was left
// without its group file (it could not be written, or the single project's could not be read)
// or, for a single project, without its project file: such a client is no project the studio
// can open.
bool CreateClientDesignerProject(LoadedConverter& c, const ConversionRequest& request,
                                 std::string_view designer_project, ClientHandOff& hand_off);

// One member line of a project group (ANSI, as read), located for the client.
struct GroupMember {
  bool startup = false;
  std::string file;        // UTF-8 Windows path of the member's project file
  std::string folder;      // the folder that holds it
  std::string short_name;  // UTF-8 file name the line gives, after its last "\" or "/"
};

// The member a group file line names; nullopt for a line without "=". Relative values are taken
// from `single_folder`; a value with a drive ("C:...") or a network path ("\\...") stands as it
// is.
std::optional<GroupMember> ParseGroupLine(std::string_view line, std::string_view single_folder);

// The subfolders of the client directory that the group's members other than the startup
// project are copied into: a member's base name, and for a later member whose base name is taken
// (compared without case, as the file system does) the first free "<base>_2", "<base>_3", ...
class MemberFolders {
 public:
  std::string Take(std::string_view base);

 private:
  std::vector<std::string> taken_;  // case-folded
};

// True iff `name` can be the name of a subfolder one level below the client directory: not
// empty once the trailing dots and blanks that Windows drops are gone, and without separators
// or a drive colon.
bool IsSubfolderName(std::string_view name);

}  // namespace kav
