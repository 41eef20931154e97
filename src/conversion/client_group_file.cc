#include "conversion/client_group_file.h"

#include <algorithm>
#include <functional>

#include "converter/converter.h"
#include "converter/request.h"
#include "locale/code_page.h"
#include "runtime/error.h"
#include "runtime/trap.h"
#include "vbproject/copy_designer_files.h"

namespace kav {
namespace {

constexpr std::string_view kSeparators = "\\/";

bool IsGroupName(std::string_view designer_project) {
  if (designer_project.size() < 3) return false;
  return EqualsNoCase(designer_project.substr(designer_project.size() - 3), "vbg");
}

std::string_view TrimBlanks(std::string_view s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool CopyProject(LoadedConverter& c, std::string_view source_folder, std::string_view source_name,
                 std::string_view target_folder, std::string_view target_name) {
  return SaveDesignerFile(c, source_folder, source_name, target_folder, target_name, kVb6Project,
                          "", "", "");
}

}  // namespace

std::optional<GroupMember> ParseGroupLine(std::string_view line, std::string_view single_folder) {
  if (line.find('=') == std::string_view::npos) return std::nullopt;
  line = TrimBlanks(line);
  GroupMember member;
  member.startup = EqualsNoCaseAnsi(line.substr(0, line.find('=')), "StartupProject");
  const std::string value = FromAnsi(line.substr(line.rfind('=') + 1));

  const bool as_written = (value.size() > 1 && value[1] == ':') || value.starts_with("\\\\");
  member.file = as_written ? value : std::string(single_folder) + "\\" + value;
  size_t cut = member.file.find_last_of(kSeparators);
  if (cut != std::string::npos) {
    member.folder = member.file.substr(0, cut);
  } else if (member.file.size() > 1 && member.file[1] == ':') {
    member.folder = member.file.substr(0, 2);  // "C:x.vbp": the drive's current folder
  }
  size_t name_cut = value.find_last_of(kSeparators);
  member.short_name = name_cut == std::string::npos ? value : value.substr(name_cut + 1);
  return member;
}

std::string MemberFolders::Take(std::string_view base) {
  std::string name(base);
  for (int n = 2; std::find(taken_.begin(), taken_.end(), FoldCase(name)) != taken_.end(); ++n) {
    name = std::string(base) + "_" + std::to_string(n);
  }
  taken_.push_back(FoldCase(name));
  return name;
}

bool IsSubfolderName(std::string_view name) {
  if (name.find_first_of("\\/:") != std::string_view::npos) return false;
  return name.find_last_not_of(". ") != std::string_view::npos;
}

bool CreateClientDesignerProject(LoadedConverter& c, const ConversionRequest& request,
                                 std::string_view designer_project, ClientHandOff& hand_off) {
  FileSystem& fs = c.fs();
  const std::string& single_folder = request.single.directory;
  const std::string& single_name = request.single.name;
  const std::string& client_folder = request.client.directory;
  const std::string& client_name = request.client.name;

  if (!IsGroupName(designer_project)) {
    // A client without its project file is none the studio can open; a missing one is said,
    // as a missing group file is.
    const std::string project = single_folder + "\\" + single_name + ".vbp";
    if (!fs.FileExists(project)) {
      return Trap(c.ui(), "CreateClientDesignerProject", kThreeBlanks,
                  [&]() -> bool { Raise(err::kFileNotFound, "File not found: " + project); });
    }
    bool copied = false;
    Skip([&] { copied = CopyProject(c, single_folder, single_name, client_folder, client_name); });
    return copied;
  }

  // A step that fails is skipped, but said: a client without its group file or a member is no
  // finished project, and the conversion must not pass for one without a word.
  auto step = [&](const std::function<void()>& body) {
    return Trap(c.ui(), "CreateClientDesignerProject", kThreeBlanks, [&] {
      body();
      return true;
    });
  };
  const std::string group_path = client_folder + "\\" + client_name + ".vbg";
  std::string group = "VBGROUP 5.0\r\n";
  // Without a group file of its own the client gets none of the members.
  if (!step([&] { fs.WriteFile(group_path, group); })) return false;
  std::string source;
  if (!step([&] { source = fs.ReadFile(single_folder + "\\" + std::string(designer_project)); })) {
    return false;
  }

  // A member the client does not get is said, with the reason (a text id and its value).
  auto leave_out = [&](const GroupMember& member, int32_t reason, const std::string& value,
                       std::string_view why) {
    c.ui().MessageBox(
        c.texts().GetResourceText(840, {member.file, c.texts().GetResourceText(reason, {value})}),
        Buttons::kOk, "Information");
    if (RoleAccount* account = Noting(c)) {
      account->NotePassedOver(passed_over::kMemberLeftOut, member.file + ": " + std::string(why));
    }
  };
  MemberFolders folders;
  const std::string formula_name = single_name + " Formula.vbp";
  for (std::string_view line : SplitLines(source)) {
    // A member that fails is left out; the next one is still processed.
    step([&] {
      std::optional<GroupMember> member = ParseGroupLine(line, single_folder);
      if (!member) return;
      if (EqualsNoCase(member->short_name, formula_name)) {
        hand_off.FormulaProjectFile = member->file;
        return;
      }
      if (!fs.FileExists(member->file)) {
        if (RoleAccount* account = Noting(c)) {
          account->NotePassedOver(passed_over::kMissingMember, member->file);
        }
        return;
      }
      const std::string file_name = fs.ActualName(member->file);
      size_t dot = file_name.rfind('.');
      if (dot == std::string::npos) return leave_out(*member, 841, "", "file name without \".\"");
      const std::string base = file_name.substr(0, dot);
      // The copy reads <base>.vbp beside the member file, whatever the member's own extension.
      const std::string project_file = member->folder + "\\" + base + ".vbp";
      if (!member->startup && !(IsSubfolderName(base) && IsSubfolderName(file_name))) {
        return leave_out(*member, 843, base, "no name for a subfolder");
      }
      if (!fs.FileExists(project_file)) {
        return leave_out(*member, 842, project_file, "its project file does not exist");
      }
      if (member->startup) {
        // The group names its startup project only when its file was written.
        const std::string client_project = client_folder + "\\" + client_name + ".vbp";
        if (CopyProject(c, member->folder, base, client_folder, client_name)) {
          group.append("StartupProject=").append(ToAnsi(client_name)).append(".vbp\r\n");
        } else {
          leave_out(*member, 844, client_project, "the client's project file was not written");
          c.ui().MessageBox(c.texts().GetResourceText(846, {group_path}), Buttons::kOk,
                            "Information");
        }
        return;
      }
      // Members of one base name (A\Common.vbp, B\common.vbp) get folders of their own.
      const std::string folder = folders.Take(base);
      if (CopyProject(c, member->folder, base, client_folder + "\\" + folder, base)) {
        group.append("Project=").append(ToAnsi(folder + "\\" + file_name)).append("\r\n");
      } else {
        leave_out(*member, 844, client_folder + "\\" + folder + "\\" + base + ".vbp",
                  "its project file was not written");
      }
    });
  }
  return step([&] {
    fs.WriteFile(group_path, group);
    if (RoleAccount* account = Noting(c)) {
      account->NoteFile(group_path, FileHow::kWritten, SplitLines(group).size());
      account->group_file = group_path;
      account->group_members.clear();
      for (std::string_view line : SplitLines(group)) {
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
          account->group_members.push_back(FromAnsi(line.substr(eq + 1)));
        }
      }
    }
  });
}

}  // namespace kav
