#include "conversion/single_project_files.h"

#include <algorithm>
#include <optional>
#include <set>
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

  // Each once, in the order first found; looked up by name in an index of the list itself, not by
  // a scan of it nor in a second copy of every name.
  void AddFile(std::string_view path) {
    if (!files_.Find(out_.files, path, [](const std::string& f) { return std::string_view(f); })) {
      out_.files.emplace_back(path);
    }
  }

  // The members of a project mostly share one folder: the last one added is known at once.
  void AddFolder(const std::string& path, const std::string& project) {
    if (!out_.folders.empty() && out_.folders.back().path == path) return;
    const auto path_of = [](const SingleProjectFiles::Folder& f) {
      return std::string_view(f.path);
    };
    if (!folders_.Find(out_.folders, path, path_of)) out_.folders.push_back({path, project});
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
    const std::vector<std::string_view> lines = SplitLines(bytes);
    // Room for a file of every line at once, instead of the list's growing step by step; at
    // least twice the room it had, so that the projects of a large group make it grow as seldom.
    const size_t wanted = out_.files.size() + lines.size();
    if (wanted > out_.files.capacity()) {
      out_.files.reserve(std::max(wanted, 2 * out_.files.capacity()));
    }
    for (std::string_view line : lines) {
      if (!IsMemberLine(line)) continue;
      try {
        if (!PlanMemberLine(line, folder, state_, plan_)) continue;
        for (const std::string& name : plan_.files) AddFile(Path(plan_.source_dir, name));
        if (!plan_.named_file.empty()) AddFile(Path(plan_.source_dir, plan_.named_file));
        AddFolder(plan_.source_dir, file);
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
  // <folder>\<name> in the room of one buffer.
  std::string_view Path(std::string_view folder, std::string_view name) {
    path_.assign(folder).append("\\").append(name);
    return path_;
  }

  DesignerCopyState state_;
  MemberPlan plan_;  // of the line at hand, its texts' room kept from line to line
  std::string path_;
  PositionIndex<std::string_view> files_, folders_;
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
