#include "vbproject/copy_designer_files.h"

#include <array>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "converter/converter.h"
#include "converter/file_helpers.h"
#include "locale/code_page.h"
#include "runtime/error.h"
#include "runtime/trap.h"

namespace kav {
namespace {

constexpr std::string_view kSaveDesignerFile = "SaveDesignerFile";
constexpr std::string_view kGetSourceFileDescription = "GetSourceFileDescription";

using Slot = std::string DesignerCopyState::*;

// One member key of a project file and the files it brings along.
struct MemberKind {
  std::string_view key;
  std::array<Slot, 3> extensions;  // main file first; nullptr ends the list
  bool named = false;              // value "<name>; <path>"
  bool quoted = false;             // value in double quotes
  bool extension_from_line = false;
  bool begin_lines = false;
};

using S = DesignerCopyState;
const std::array<MemberKind, 9> kMemberKinds = {{
    {.key = "Form", .extensions = {&S::FormExt, &S::FormBinExt}, .begin_lines = true},
    {.key = "Module", .extensions = {&S::ModuleExt}, .named = true},
    {.key = "Class", .extensions = {&S::ClassExt}, .named = true},
    {.key = "UserControl", .extensions = {&S::ControlExt, &S::ControlBinExt}, .begin_lines = true},
    {.key = "PropertyPage", .extensions = {&S::PageExt, &S::PageBinExt}, .begin_lines = true},
    {.key = "UserDocument",
     .extensions = {&S::DocumentExt, &S::DocumentBinExt},
     .begin_lines = true},
    {.key = "Designer", .extensions = {&S::DesignerExt, &S::DesignerBinExt, &S::DesignerCacheExt}},
    {.key = "RelatedDoc", .extensions = {}, .extension_from_line = true},
    {.key = "ResFile32", .extensions = {}, .quoted = true, .extension_from_line = true},
}};

// Forms whose designer block names the project in a "ProjectName" line.
constexpr std::array<std::string_view, 3> kProjectNameForms = {"Start", "FStart", "FX"};

constexpr std::string_view kSeparators = "\\/";

std::string_view TrimBlanks(std::string_view s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string_view DropLeadingBlanks(std::string_view s) {
  size_t first = s.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

const MemberKind* FindMemberKind(std::string_view key) {
  // The keys are ASCII: an ASCII key is matched letter by letter, looked at once for all of them.
  const bool ascii = IsAscii(key);
  for (const MemberKind& kind : kMemberKinds) {
    if (ascii ? EqualsAsciiNoCase(key, kind.key) : EqualsNoCaseAnsi(key, kind.key)) return &kind;
  }
  return nullptr;
}

[[noreturn]] void RaiseBadMember(std::string_view line, std::string_view what) {
  Raise(err::kInvalidArgument,
        "Invalid argument: the member line \"" + FromAnsi(line) + "\" " + std::string(what));
}

// Where the last "\\" or "/" of `path` is: a loop, as a search for either of a set looks up every
// character of the path in the set on its own.
size_t LastSeparator(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '\\' || path[i] == '/') return i;
  }
  return std::string_view::npos;
}

// A file name that stands for a file inside a folder, not for the folder or its parent.
bool IsFileComponent(std::string_view name) {
  size_t last = name.find_last_not_of(". ");
  return last != std::string_view::npos;
}

}  // namespace

void FillExtensionTable(DesignerCopyState& s, int32_t ProjectKind) {
  if (ProjectKind != 1 && ProjectKind != 2 && ProjectKind != kEmbeddedProject) return;
  const bool embedded = ProjectKind == kEmbeddedProject;
  s.FormExt = embedded ? ".ebf" : ".frm";
  s.FormBinExt = ".frx";
  s.ModuleExt = ".bas";
  s.ClassExt = ".cls";
  s.ControlExt = ".ctl";
  s.ControlBinExt = ".ctx";
  s.PageExt = ".pag";
  s.PageBinExt = ".pgx";
  s.DocumentExt = ".dob";
  s.DocumentBinExt = ".dox";
  s.DesignerExt = ".dsr";
  s.DesignerBinExt = ".dsx";
  s.DesignerCacheExt = ".dca";
  s.ProjectExt = embedded ? ".ebp" : ".vbp";
}

bool PlanMemberLine(std::string_view line, std::string_view source_folder,
                    const DesignerCopyState& state, MemberPlan& plan) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) RaiseBadMember(line, "has no \"=\"");
  const MemberKind* kind = FindMemberKind(TrimBlanks(line.substr(0, eq)));
  if (kind == nullptr) return false;
  std::string_view value = TrimBlanks(line.substr(eq + 1));

  std::string_view name;
  if (kind->named) {
    size_t semicolon = value.find(';');
    if (semicolon == std::string_view::npos) RaiseBadMember(line, "has no \";\"");
    name = value.substr(0, semicolon);
    value = TrimBlanks(value.substr(value.rfind(';') + 1));
  }
  if (kind->quoted) {
    if (value.size() < 2) RaiseBadMember(line, "has no file name in double quotes");
    value = value.substr(1, value.size() - 2);
  }

  // Every text is assigned into what the plan holds, which keeps its room from the line before.
  size_t separator = LastSeparator(value);
  if (separator == std::string_view::npos) {
    plan.source_dir.assign(source_folder);
  } else {
    bool absolute = kSeparators.find(value[0]) != std::string_view::npos ||
                    (value.size() > 1 && value[1] == ':');
    plan.source_dir.clear();
    if (!absolute) plan.source_dir.append(source_folder).append("\\");
    AppendFromAnsi(plan.source_dir, value.substr(0, separator));
  }
  std::string_view file_name =
      separator == std::string_view::npos ? value : value.substr(separator + 1);
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) {
    Raise(err::kInvalidArgument,
          "Invalid argument: the member file name \"" + FromAnsi(file_name) + "\" has no \".\"");
  }
  std::string_view base = file_name.substr(0, dot);

  // The main file (ANSI): the line's own name, or its base with the key's extension.
  std::string_view main_extension = kind->extension_from_line
                                        ? file_name.substr(dot)
                                        : std::string_view(state.*(kind->extensions[0]));
  size_t count = 0;
  if (kind->extension_from_line) {
    count = 1;
  } else {
    for (Slot slot : kind->extensions) count += slot != nullptr ? 1 : 0;
  }
  plan.files.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::string& file = plan.files[i];
    file.clear();
    AppendFromAnsi(file, base);
    if (kind->extension_from_line) {
      AppendFromAnsi(file, main_extension);
    } else {
      file.append(state.*(kind->extensions[i]));
    }
  }

  // A name may begin with blanks, but a project file's reader trims them off its values: the
  // copy drops them, so that the new line names the file that is there.
  auto line_naming = [&](std::string& out, std::string_view file_base, std::string_view ext) {
    out.assign(kind->key);
    out.append("=");
    if (kind->named) out.append(name).append("; ");
    if (kind->quoted) out.append("\"");
    // (An extension begins with its dot, never with a blank.)
    out.append(DropLeadingBlanks(file_base)).append(ext);
    if (kind->quoted) out.append("\"");
  };
  line_naming(plan.new_line, base, main_extension);
  // Case folds character by character, so the names compare as their extensions do.
  plan.named_file.clear();
  plan.named_line.clear();
  if (!EqualsNoCaseAnsi(file_name.substr(dot), main_extension)) {
    AppendFromAnsi(plan.named_file, file_name);
    line_naming(plan.named_line, file_name, {});
  }

  plan.begin_lines = kind->begin_lines;
  plan.project_name_line = false;
  if (kind->key == "Form") {
    for (std::string_view form : kProjectNameForms) {
      if (EqualsNoCaseAnsi(base, form)) plan.project_name_line = true;
    }
  }
  return true;
}

std::optional<MemberPlan> PlanMemberLine(std::string_view line, std::string_view source_folder,
                                         const DesignerCopyState& state) {
  MemberPlan plan;
  if (!PlanMemberLine(line, source_folder, state, plan)) return std::nullopt;
  return plan;
}

namespace {

// The files one copy of a project has written into its target folder, with the source each was
// copied from: a later line that copies another file onto one of them is reported. Every target
// lies in the one target folder, so a target is known by its folded name alone, and a source by
// the number of its folder and its name: noting a copy builds no path.
class CopiedFiles {
 public:
  // Notes the copy of <folder>\<file> to `target`, named `name` in the target folder; a file
  // copied there before from another source was overwritten by it: the later one stays, as the
  // project file names both, and this is said.
  void Note(LoadedConverter& c, const std::string& folder, std::string_view file,
            std::string_view name, const std::string& target) {
    const uint32_t number = FolderNumber(folder);
    std::string folded = FoldCase(name);
    std::optional<size_t> at =
        index_.Find(copies_, folded, [](const Copy& copy) { return std::string_view(copy.name); });
    if (!at) {
      copies_.push_back({std::move(folded), number, std::string(file)});
      return;
    }
    Copy& before = copies_[*at];
    if (before.folder == number && before.file == file) return;
    const std::string before_path = folders_[before.folder] + "\\" + before.file;
    const std::string source = folder + "\\" + std::string(file);
    if (EqualsNoCase(before_path, source)) return;
    c.ui().MessageBox(c.texts().GetResourceText(845, {target, before_path, source}), Buttons::kOk,
                      "Information");
    if (RoleAccount* account = Noting(c)) {
      account->NotePassedOver(passed_over::kOverwritten,
                              target + " (from " + before_path + ", then " + source + ")");
    }
    before.folder = number;
    before.file.assign(file);
  }

 private:
  struct Copy {
    std::string name;  // folded
    uint32_t folder = 0;
    std::string file;  // of the source
  };

  uint32_t FolderNumber(const std::string& folder) {
    if (!folders_.empty() && folders_[last_folder_] == folder) return last_folder_;
    auto [at, added] = folder_numbers_.try_emplace(folder, static_cast<uint32_t>(folders_.size()));
    if (added) folders_.push_back(folder);
    last_folder_ = at->second;
    return last_folder_;
  }

  // Kept in a list with an index of its names: no node and no copy of a path for each file.
  std::vector<Copy> copies_;
  PositionIndex<std::string_view> index_;
  std::vector<std::string> folders_;  // of the sources, by number
  std::unordered_map<std::string, uint32_t> folder_numbers_;
  uint32_t last_folder_ = 0;
};

// Whether a member's folder is the target folder, kept for the folder asked about last: the
// members of a project mostly share one folder.
class SameFolderCheck {
 public:
  bool Same(FileSystem& fs, const std::string& folder, std::string_view target) {
    if (!known_ || folder != folder_) {
      folder_ = folder;
      same_ = fs.SameFolder(folder, target);
      known_ = true;
    }
    return same_;
  }

 private:
  bool known_ = false;
  bool same_ = false;
  std::string folder_;
};

// Clears the write protection of a file that is about to be replaced; false when there is none.
bool PrepareTarget(LoadedConverter& c, const std::string& target) {
  if (!c.fs().FileExists(target)) return false;
  SchreibschutzAufheben(c, target);
  return true;
}

// Copies a member file over `target`; false when the source is missing. A write-protected
// target refuses the copy; it is then freed and the copy made again, which leaves what freeing
// it first would have left, without a look at every target that is new. A missing source is
// told by the copy's own look at it, without an error: a project may name many, and an error
// costs far more than the look.
// The rest of CopyMemberFile, once the copy of `copy` is made or has failed.
bool FinishMemberCopy(LoadedConverter& c, const FileSystem::CopyRequest& copy) {
  if (copy.error) {
    try {
      std::rethrow_exception(copy.error);
    } catch (const RuntimeError& e) {
      FileSystem& fs = c.fs();
      if (!fs.FileExists(copy.source)) return false;
      if (e.number() != err::kPermissionDenied || !PrepareTarget(c, copy.target)) throw;
      fs.CopyFile(copy.source, copy.target);
    }
  } else if (!copy.copied) {
    return false;
  }
  if (RoleAccount* account = Noting(c)) account->NoteFile(copy.target, FileHow::kCopied);
  return true;
}

bool CopyMemberFile(LoadedConverter& c, const std::string& source, const std::string& target) {
  FileSystem::CopyRequest copy{source, target, false, nullptr};
  try {
    copy.copied = c.fs().CopyFileIfExists(source, target, {});
  } catch (...) {
    copy.error = std::current_exception();
  }
  return FinishMemberCopy(c, copy);
}

// Copies the main file of a form-like member with the project renamed in it; false when the
// source is missing. The result is what a copy followed by ReplaceInFile on the copy leaves
// (content renamed, attributes of the source less read-only), but the source is read once and
// the target written once.
bool CopyRenamed(LoadedConverter& c, const std::string& source, const std::string& target,
                 std::span<const LineReplacement> passes) {
  FileSystem& fs = c.fs();
  if (!fs.FileExists(source)) return false;
  std::string bytes;
  try {
    bytes = fs.ReadFile(source);
  } catch (const RuntimeError&) {
    if (!fs.FileExists(source)) return false;
    throw;
  }
  const bool existed = PrepareTarget(c, target);
  const uint32_t attributes = fs.GetAttributes(source);
  const std::string renamed = ApplyReplacements(bytes, passes);
  RoleAccount* account = Noting(c);
  if (renamed == bytes) {
    fs.CopyFile(source, target);
    if (attributes & attr::kReadOnly) fs.SetAttributes(target, attributes & ~attr::kReadOnly);
    if (account != nullptr) account->NoteFile(target, FileHow::kCopied);
    return true;
  }
  fs.WriteFile(target, renamed);
  if (account != nullptr) {
    account->NoteFile(target, FileHow::kRewritten, CountChangedLines(bytes, renamed));
  }
  if (existed || (attributes & (attr::kHidden | attr::kSystem))) {
    fs.SetAttributes(target, attributes & ~attr::kReadOnly);
  }
  return true;
}

// What the member lines of one project's copy share: the checks and notes across the lines, the
// texts that rename the project (made for the first form-like member), and the plan and paths of
// the line at hand, whose room each next line takes over.
struct MemberCopy {
  SameFolderCheck same_folder;
  CopiedFiles copied;
  MemberPlan plan;
  std::string source, target;
  bool renaming_made = false;
  std::string quoted_source, quoted_target, begin_source, begin_target;
};

// `out` = <folder>\<name>, in the room `out` has.
void JoinPath(std::string& out, std::string_view folder, std::string_view name) {
  out.assign(folder).append("\\").append(name);
}

bool CopyMember(LoadedConverter& c, std::string_view Line, std::string_view SourceFolder,
                std::string_view TargetFolder, std::string& NewLine, MemberCopy& m) {
  MemberPlan& plan = m.plan;
  if (!PlanMemberLine(Line, SourceFolder, c.copy_state, plan)) return true;
  NewLine.assign(plan.new_line);
  FileSystem& fs = c.fs();
  // A member already in the target folder would be copied onto itself: the copy fails like one
  // over a locked file, before its write protection is touched.
  if (m.same_folder.Same(fs, plan.source_dir, TargetFolder)) {
    Raise(err::kPermissionDenied, "Permission denied: " + std::string(TargetFolder));
  }
  // A file that exists only under the name the line gives keeps that name; the key's extension
  // would name a file that is not there, and the project could not load it.
  if (!plan.named_file.empty()) {
    JoinPath(m.source, plan.source_dir, plan.files.front());
    if (!fs.FileExists(m.source)) {
      JoinPath(m.source, plan.source_dir, plan.named_file);
      if (fs.FileExists(m.source)) {
        plan.files.front() = plan.named_file;
        NewLine.assign(plan.named_line);
      }
    }
  }

  // The project is renamed only in form-like files: the texts are made for those alone.
  std::span<const LineReplacement> renaming;
  LineReplacement passes[2] = {};
  if (plan.begin_lines) {
    if (!m.renaming_made) {
      const DesignerCopyState& s = c.copy_state;
      m.quoted_source = "\"" + s.SourceName + "\"";
      m.quoted_target = "\"" + s.TargetName + "\"";
      m.begin_source = "   Begin " + s.SourceName + ".";
      m.begin_target = "   Begin " + s.TargetName + ".";
      m.renaming_made = true;
    }
    passes[0] = {"ProjectName", true, m.quoted_source, m.quoted_target};
    passes[1] = {"", false, m.begin_source, m.begin_target};
    renaming = std::span<const LineReplacement>(passes);
    if (!plan.project_name_line) renaming = renaming.subspan(1);
  }

  bool main_copied = false;
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const std::string& file = plan.files[i];
    if (!IsFileComponent(file)) continue;
    const std::string_view name = DropLeadingBlanks(file);
    JoinPath(m.source, plan.source_dir, file);
    JoinPath(m.target, TargetFolder, name);
    bool copied;
    if (i == 0 && plan.begin_lines) {
      copied = main_copied = CopyRenamed(c, m.source, m.target, renaming);
    } else {
      copied = CopyMemberFile(c, m.source, m.target);
    }
    if (copied) {
      m.copied.Note(c, plan.source_dir, file, name, m.target);
    } else if (RoleAccount* account = Noting(c)) {
      account->NotePassedOver(i == 0 ? passed_over::kMissingMember : passed_over::kMissingCompanion,
                              m.source);
    }
  }
  // The renaming also applies to a main file that was there before and not copied now.
  if (plan.begin_lines && !main_copied) {
    JoinPath(m.target, TargetFolder, DropLeadingBlanks(plan.files.front()));
    ReplaceInFile(c, m.target, renaming);
  }
  return true;
}

// Member lines whose one file is copied as it stands, gathered so that their copies are made
// at once (FileSystem::CopyFilesIfExist), which a port may overlap. Each line is then finished
// in turn, with the messages, the account's notes and the line that DescribeMember gives it.
// Any other line is handled once those gathered are finished.
class MemberBatch {
 public:
  // What becomes of a member line once it is finished: `handled` (else it is kept as read),
  // and its new line.
  using Emit = std::function<void(std::string_view line, bool handled, std::string_view new_line)>;
  MemberBatch(LoadedConverter& c, std::string_view target_folder, MemberCopy& m, Emit emit)
      : c_(c), target_folder_(target_folder), m_(m), emit_(std::move(emit)) {}

  // Takes the member line `line` when its one file is copied as it stands; false for any other
  // member line (also one that cannot be planned: DescribeMember then tells why).
  bool Take(std::string_view line, std::string_view source_folder) {
    MemberPlan& plan = m_.plan;
    try {
      if (!PlanMemberLine(line, source_folder, c_.copy_state, plan)) return false;
      if (plan.begin_lines || plan.files.size() != 1 || !plan.named_file.empty() ||
          !IsFileComponent(plan.files.front()) ||
          m_.same_folder.Same(c_.fs(), plan.source_dir, target_folder_)) {
        return false;
      }
    } catch (const RuntimeError&) {
      return false;
    }
    const std::string& file = plan.files.front();
    const std::string_view name = DropLeadingBlanks(file);
    // Two copies to one file are made in line order, each after the one before.
    std::string folded = FoldCase(name);
    if (copies_.size() >= kMostAtOnce || targets_.contains(folded)) Flush();
    targets_.insert(std::move(folded));
    Member& member = members_.emplace_back();
    member.line = line;
    member.new_line = plan.new_line;
    member.source_dir = plan.source_dir;
    member.file = file;
    FileSystem::CopyRequest& copy = copies_.emplace_back();
    JoinPath(copy.source, plan.source_dir, file);
    JoinPath(copy.target, target_folder_, name);
    return true;
  }

  void Flush() {
    if (members_.empty()) return;
    c_.fs().CopyFilesIfExist(copies_, {});
    for (size_t i = 0; i < members_.size(); ++i) {
      const Member& member = members_[i];
      const FileSystem::CopyRequest& copy = copies_[i];
      const bool handled = Trap(
          c_.ui(), kGetSourceFileDescription, kThreeBlanks,
          [&] {
            if (FinishMemberCopy(c_, copy)) {
              m_.copied.Note(c_, member.source_dir, member.file, DropLeadingBlanks(member.file),
                             copy.target);
            } else if (RoleAccount* account = Noting(c_)) {
              account->NotePassedOver(passed_over::kMissingMember, copy.source);
            }
            return true;
          },
          err::kPermissionDenied);
      emit_(member.line, handled, member.new_line);
    }
    members_.clear();
    copies_.clear();
    targets_.clear();
  }

 private:
  struct Member {
    std::string_view line;
    std::string new_line, source_dir, file;
  };
  // Copies gathered at most before they are made: the window between a look at the target
  // folder and the last copy into it stays short.
  static constexpr size_t kMostAtOnce = 256;

  LoadedConverter& c_;
  std::string_view target_folder_;
  MemberCopy& m_;
  Emit emit_;
  std::vector<Member> members_;
  std::vector<FileSystem::CopyRequest> copies_;
  std::unordered_set<std::string> targets_;  // folded names in the target folder
};

bool DescribeMember(LoadedConverter& c, std::string_view Line, std::string_view SourceFolder,
                    std::string_view TargetFolder, std::string& NewLine, MemberCopy& m) {
  // One reference in the trapped body, which the body's wrapper then holds without an
  // allocation of its own.
  struct Call {
    LoadedConverter& c;
    std::string_view line, source_folder, target_folder;
    std::string& new_line;
    MemberCopy& m;
  } call{c, Line, SourceFolder, TargetFolder, NewLine, m};
  return Trap(
      c.ui(), kGetSourceFileDescription, kThreeBlanks,
      [&call] {
        return CopyMember(call.c, call.line, call.source_folder, call.target_folder, call.new_line,
                          call.m);
      },
      err::kPermissionDenied);
}

}  // namespace

bool GetSourceFileDescription(LoadedConverter& c, std::string_view Line,
                              std::string_view SourceFolder, std::string_view TargetFolder,
                              std::string& NewLine) {
  MemberCopy m;
  return DescribeMember(c, Line, SourceFolder, TargetFolder, NewLine, m);
}

bool PointsOutsideTree(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view value = TrimBlanks(line.substr(eq + 1));
  if (EqualsNoCaseAnsi(TrimBlanks(line.substr(0, eq)), "Reference")) {
    // Only a reference to a project ("*\A<path>") names a path of its own.
    if (value.size() < 3 || value.substr(0, 3) != "*\\A") return false;
    value = value.substr(3);
  } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty() || kSeparators.find(value[0]) != std::string_view::npos ||
      (value.size() > 1 && value[1] == ':')) {
    return false;  // no path, or one from a root: it names the same file from the copy
  }
  // A relative path that climbs above its folder names, from the copy, another file.
  int depth = 0;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view part = value.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

bool IsMemberLine(std::string_view line) {
  size_t eq = line.find('=');
  return eq != std::string_view::npos && FindMemberKind(line.substr(0, eq)) != nullptr;
}

std::optional<std::string> RewriteProjectLine(std::string_view line,
                                              const ProjectLineNames& names) {
  const std::string_view target = names.TargetName;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    if (EqualsNoCaseAnsi(line, "[Kavorin]")) return "[Kavorin4]";
    return std::string(line);
  }
  std::string_view key = line.substr(0, eq);
  auto is = [key](std::string_view k) { return EqualsNoCaseAnsi(key, k); };
  std::string out;
  if (is("Name")) {
    out.append("Name=\"").append(target).append("\"");
  } else if (is("Title")) {
    out.append("Title=\"").append(target).append("\"");
  } else if (is("ProjectName")) {
    out.append("ProjectName=").append(target);
  } else if (is("ExeName32")) {
    if (names.ProjectKind == kEmbeddedProject) {
      out.append("ExeName32=\"").append(target).append(".vb\"");
    } else if (names.ProjectKind == 1 || names.ProjectKind == 2) {
      out.append("ExeName32=\"").append(target).append(".exe\"");
    } else {
      return std::nullopt;
    }
  } else if (is("RemotePath")) {
    if (target.size() >= 1 && target.front() == '%' && target.back() == '%') {
      out.append("RemotePath=\\%RemotePath%\\").append(target).append(".vb");
    } else {
      out.append("RemotePath=")
          .append(names.RemoteFolder)
          .append("\\")
          .append(target)
          .append(".vb");
    }
  } else if (is("project")) {
    out.append("ProjectName=").append(target);
  } else if (is("ParentProject")) {
    out.append(names.ParentFlag.empty() ? "ProjectName=" : "ParentProject=").append(target);
  } else {
    out.assign(line);
  }
  return out;
}

bool SaveDesignerFile(LoadedConverter& c, std::string_view SourceFolder,
                      std::string_view SourceName, std::string_view TargetFolder,
                      std::string_view TargetName, int32_t ProjectKind,
                      std::string_view RemoteFolder, std::string_view AppendSection,
                      std::string_view ParentFlag) {
  DesignerCopyState& state = c.copy_state;
  state.SourceFolder = SourceFolder;
  state.SourceName = SourceName;
  state.TargetFolder = TargetFolder;
  state.TargetName = TargetName;
  FillExtensionTable(state, ProjectKind);

  return Trap(c.ui(), kSaveDesignerFile, kThreeBlanks, [&] {
    FileSystem& fs = c.fs();
    const std::string source =
        std::string(SourceFolder) + "\\" + std::string(SourceName) + state.ProjectExt;
    if (!fs.FileExists(source)) return false;
    if (!fs.FolderExists(TargetFolder)) c.tools().GetFolderService().EnsureFolder(TargetFolder);
    const std::string target =
        std::string(TargetFolder) + "\\" + std::string(TargetName) + state.ProjectExt;

    const std::string bytes = fs.ReadFile(source);
    const std::string target_ansi = ToAnsi(TargetName);
    const std::string remote_ansi = ToAnsi(RemoteFolder);
    const ProjectLineNames names{target_ansi, remote_ansi, ParentFlag, ProjectKind};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8 + 64);
    const std::vector<std::string_view> lines = SplitLines(bytes);
    MemberCopy members;
    std::string new_line;
    RoleAccount* account = Noting(c);
    size_t lines_changed = 0;
    // A member that could not be handled keeps its line as it was read.
    auto member_done = [&](std::string_view line, bool handled, std::string_view written) {
      out.append(handled ? written : line).append("\r\n");
      if (handled && written != line) ++lines_changed;
      if (!handled && account != nullptr) {
        account->NotePassedOver(passed_over::kLineAsRead, source + ": " + FromAnsi(line));
      }
    };
    MemberBatch batch(c, TargetFolder, members, member_done);
    for (std::string_view line : lines) {
      const bool member = IsMemberLine(line);
      if (member && batch.Take(line, SourceFolder)) continue;
      batch.Flush();
      if (member) {
        new_line.clear();
        const bool handled = DescribeMember(c, line, SourceFolder, TargetFolder, new_line, members);
        member_done(line, handled, new_line);
      } else if (std::optional<std::string> written = RewriteProjectLine(line, names)) {
        out.append(*written).append("\r\n");
        if (*written != line) {
          ++lines_changed;
        } else if (account != nullptr && PointsOutsideTree(line)) {
          account->NotePassedOver(passed_over::kOutsideTree, source + ": " + FromAnsi(line));
        }
      } else {
        ++lines_changed;  // dropped
      }
    }
    batch.Flush();
    if (!AppendSection.empty()) {
      out.append("[Kavorin4]\r\nProjectName=").append(target_ansi).append("\r\n");
      lines_changed += 2;
    }
    fs.WriteFile(target, out);
    if (account != nullptr) account->NoteFile(target, FileHow::kRewritten, lines_changed);
    return true;
  });
}

}  // namespace kav
