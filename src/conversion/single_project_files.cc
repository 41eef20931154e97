#include "conversion/single_project_files.h"

#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "conversion/client_group_file.h"
#include "converter/converter.h"
#include "locale/code_page.h"
#include "runtime/error.h"
#include "vbproject/copy_designer_files.h"

namespace kav {
namespace {

class Finder {
 public:
  Finder(LoadedConverter& c, SingleProjectFiles& out) : c_(c), out_(out) {
    FillExtensionTable(state_, kVb6Project);
  }

  // Each once, in the order first found; looked up by name, not by a scan of the list.
  void AddFile(const std::string& path) {
    if (files_.insert(path).second) out_.files.push_back(path);
  }

  void AddFolder(const std::string& path, const std::string& project) {
    if (folders_.insert(path).second) out_.folders.push_back({path, project});
  }

  // A project file with every file its member lines name. A group names its startup project,
  // which is read for itself before: a project met again adds nothing new.
  void AddProject(const std::string& folder, const std::string& file) {
    if (!projects_.emplace(folder, file).second) return;
    AddFile(file);
    AddFolder(folder, file);
    std::string bytes;
    try {
      if (!c_.fs().FileExists(file)) return;
      bytes = c_.fs().ReadFile(file);
    } catch (const RuntimeError&) {
      return;
    }
    for (std::string_view line : SplitLines(bytes)) {
      if (!IsMemberLine(line)) continue;
      try {
        std::optional<MemberPlan> plan = PlanMemberLine(line, folder, state_);
        if (!plan) continue;
        for (const std::string& name : plan->files) AddFile(plan->source_dir + "\\" + name);
        if (!plan->named_file.empty()) AddFile(plan->source_dir + "\\" + plan->named_file);
        AddFolder(plan->source_dir, file);
      } catch (const RuntimeError&) {
        // A line the copier cannot use names nothing it would copy.
      }
    }
  }

  // A group file with its members, as the client's designer step reads it.
  void AddGroup(const std::string& single_folder, const std::string& single_name,
                const std::string& group) {
    AddFile(group);
    std::string bytes;
    try {
      if (!c_.fs().FileExists(group)) return;
      bytes = c_.fs().ReadFile(group);
    } catch (const RuntimeError&) {
      return;
    }
    const std::string formula_name = single_name + " Formula.vbp";
    MemberFolders folders;
    for (std::string_view line : SplitLines(bytes)) {
      std::optional<GroupMember> member = ParseGroupLine(line, single_folder);
      if (!member) continue;
      AddProject(member->folder, member->file);
      if (member->startup || EqualsNoCase(member->short_name, formula_name)) continue;
      std::string name = member->short_name;
      try {
        if (c_.fs().FileExists(member->file)) name = c_.fs().ActualName(member->file);
      } catch (const RuntimeError&) {
      }
      // The folder the client copy takes, and the base name itself, which it takes when an
      // earlier member of that name is not copied.
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos) continue;
      out_.member_subfolders.push_back(name.substr(0, dot));
      const std::string folder = folders.Take(name.substr(0, dot));
      if (folder != name.substr(0, dot)) out_.member_subfolders.push_back(folder);
    }
  }

 private:
  LoadedConverter& c_;
  SingleProjectFiles& out_;
  DesignerCopyState state_;
  std::unordered_set<std::string> files_, folders_;
  std::set<std::pair<std::string, std::string>> projects_;  // folder, project file
};

bool IsGroup(std::string_view file) {
  return file.size() >= 3 && EqualsNoCase(file.substr(file.size() - 3), "vbg");
}

}  // namespace

SingleProjectFiles FindSingleProjectFiles(LoadedConverter& c, std::string_view folder,
                                          std::string_view name,
                                          std::string_view designer_project) {
  SingleProjectFiles out;
  Finder finder(c, out);
  const std::string base = std::string(folder) + "\\" + std::string(name);
  for (const char* beside : {".kav", ".kav-journal", ".kav-wal", ".kav-shm"}) {
    finder.AddFile(base + beside);
  }
  // Without a group the client copies <name>.vbp whatever the entry names.
  finder.AddProject(std::string(folder), base + ".vbp");
  if (designer_project.empty()) {
    finder.AddGroup(std::string(folder), std::string(name), base + ".vbg");
  } else if (IsGroup(designer_project)) {
    finder.AddGroup(std::string(folder), std::string(name),
                    std::string(folder) + "\\" + std::string(designer_project));
  }
  return out;
}

bool FindsMoreThanTheUsualNames(std::string_view name, std::string_view designer_project) {
  return IsGroup(designer_project) && !EqualsNoCase(designer_project, std::string(name) + ".vbg");
}

}  // namespace kav
