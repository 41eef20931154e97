#include "dialogs/validation.h"

#include <string>

#include "conversion/single_project_files.h"
#include "converter/central_view.h"
#include "converter/converter.h"
#include "converter/path_checks.h"
#include "database/database_in_use.h"
#include "locale/code_page.h"
#include "runtime/trap.h"

namespace kav {
namespace {

// The inputs and messages of one role; server and client are checked alike.
struct RoleInputs {
  Box path;
  Box name;
  int32_t empty_path;
  int32_t empty_name;
  int32_t bad_path;
  int32_t bad_name;
  int32_t not_empty;
};

constexpr RoleInputs kServer = {Box::kServerPath, Box::kServerName, 500, 501, 502, 503, 506};
constexpr RoleInputs kClient = {Box::kClientPath, Box::kClientName, 510, 511, 512, 513, 516};

class Validation {
 public:
  Validation(LoadedConverter& c, CentralView& view) : c_(c), view_(view) {}

  bool Run() {
    // What the single project is made of is known before anything is written, and stays out of
    // every write of the conversion.
    c_.target_locks.clear();
    c_.guard().Reset();
    single_ =
        FindSingleProjectFiles(c_, view_.Text(Box::kProjectPath), view_.Text(Box::kProjectName));
    c_.guard().Protect(single_.files);

    if (!CheckRole(kServer) || !CheckRole(kClient)) return false;

    std::string server_name = view_.Text(Box::kServerName);
    std::string client_name = view_.Text(Box::kClientName);
    std::string single_name = view_.Text(Box::kProjectName);
    if (EqualsNoCase(server_name, single_name) || EqualsNoCase(client_name, single_name) ||
        EqualsNoCase(client_name, server_name)) {
      return Refuse(520, Box::kClientName);
    }

    std::string& template_path = c_.vars().ServerTemplatePath;
    template_path = c_.tools().GetRegistry().ReadValue(Hive::kLocalMachine, kStudioKey, "Path", "");
    const std::string studio = template_path;
    if (studio.empty()) return Inform(521);
    if (!c_.fs().FolderExists(studio)) return Inform(522);
    if (!c_.fs().FolderExists(studio + "\\Templates")) return Inform(523);
    if (!c_.fs().FolderExists(studio + "\\Templates\\Projects")) return Inform(524);
    if (!c_.fs().FolderExists(studio + "\\Templates\\Projects\\Server2")) return Inform(525);
    template_path = studio + "\\Templates\\Projects\\Server2";
    c_.guard().KeepWritesInside({view_.Text(Box::kServerPath), view_.Text(Box::kClientPath)});
    return true;
  }

 private:
  // The steps of one role, each box read when it is needed.
  bool CheckRole(const RoleInputs& role) {
    if (view_.Text(role.path).empty()) return Refuse(role.empty_path, role.path);
    if (view_.Text(role.name).empty()) return Refuse(role.empty_name, role.name);
    if (!CheckPathString(c_, view_.Text(role.path), role.bad_path)) return Focus(role.path);
    if (!CheckNameString(c_, view_.Text(role.name), role.bad_name)) return Focus(role.name);
    if (!CheckNameFitsFiles(c_, view_.Text(role.name))) return Focus(role.name);
    if (!ConfirmTakeover(role)) return Focus(role.name);
    std::string path = view_.Text(role.path);
    if (!CreatePath(c_, path)) return false;
    // Building into the single project's own directory would overwrite its project file.
    if (c_.fs().SameFolder(path, view_.Text(Box::kProjectPath))) return Refuse(810, role.path);
    if (!CheckMemberFolders(role, path)) return false;
    if (!LockTarget(role, path)) return false;
    if (!TargetDatabaseFree(role, path)) return false;
    if (c_.fs().CountSubFolders(path) > 0 || c_.fs().CountFiles(path) > 0) {
      Answer answer = c_.ui().MessageBox(c_.texts().GetResourceText(role.not_empty),
                                         Buttons::kOkCancel, "Question");
      if (answer == Answer::kCancel) return false;
    }
    return true;
  }

  // A name registered for another directory is another project's: writing the registration
  // would take it over, and that project would drop out of the studio. Asked before anything is
  // written; true to go on. A name of the single project itself is refused later (520).
  bool ConfirmTakeover(const RoleInputs& role) {
    const std::string name = view_.Text(role.name);
    if (EqualsNoCase(name, view_.Text(Box::kProjectName))) return true;
    const std::string registered = c_.tools().GetRegistry().ReadValue(
        Hive::kLocalMachine, std::string(kProjectsKey) + "\\" + name, "Path", kMissing);
    if (registered.empty() || EqualsNoCase(registered, kMissing)) return true;
    if (SameDirectory(c_.fs(), registered, view_.Text(role.path))) return true;
    return c_.ui().MessageBox(c_.texts().GetResourceText(
                                  813, {ShortenForMessage(name), ShortenForMessage(registered)}),
                              Buttons::kOkCancel, "Question") == Answer::kOk;
  }

  // The role would write into a folder that holds the single project's member projects or files
  // they name: the client's directory itself, and for the group's members its subfolders.
  bool CheckMemberFolders(const RoleInputs& role, const std::string& path) {
    std::vector<std::string> written{path};
    if (role.path == Box::kClientPath) {
      for (const std::string& sub : single_.member_subfolders) written.push_back(path + "\\" + sub);
    }
    for (const std::string& folder : written) {
      for (const SingleProjectFiles::Folder& own : single_.folders) {
        if (!c_.fs().SameFolder(folder, own.path)) continue;
        c_.ui().MessageBox(c_.texts().GetResourceText(820, {folder, own.project}), Buttons::kOk,
                           "Information");
        return Focus(role.path);
      }
    }
    return true;
  }

  // One conversion at a time writes into a folder; a later one is refused, not kept waiting.
  bool LockTarget(const RoleInputs& role, const std::string& path) {
    if (role.path == Box::kClientPath && c_.fs().SameFolder(path, view_.Text(Box::kServerPath))) {
      return true;  // server and client share the folder, which is locked already
    }
    std::unique_ptr<FolderLock> lock = c_.fs().TryLockFolder(path);
    if (!lock) {
      c_.ui().MessageBox(c_.texts().GetResourceText(821, {path}), Buttons::kOk, "Information");
      return Focus(role.path);
    }
    c_.target_locks.push_back(std::move(lock));
    return true;
  }

  // The database of an earlier run, open in another program (the studio), is not replaced, nor
  // its journal or log removed: that program's work would be lost.
  bool TargetDatabaseFree(const RoleInputs& role, const std::string& path) {
    const std::string database = path + "\\" + view_.Text(role.name) + ".kav";
    if (!TargetDatabaseInUse(c_.fs(), database)) return true;
    c_.ui().MessageBox(c_.texts().GetResourceText(822, {database, path}), Buttons::kOk,
                       "Information");
    return Focus(role.path);
  }

  bool Inform(int32_t text_id) {
    c_.ui().MessageBox(c_.texts().GetResourceText(text_id), Buttons::kOk, "Information");
    return false;
  }
  bool Refuse(int32_t text_id, Box box) {
    Inform(text_id);
    return Focus(box);
  }
  bool Focus(Box box) {
    view_.SetFocus(box);
    return false;
  }

  LoadedConverter& c_;
  CentralView& view_;
  SingleProjectFiles single_;
};

}  // namespace

bool IsOK(LoadedConverter& c, CentralView& view) {
  const bool ok = Trap(c.ui(), "IsOK", kFiveBlanks, [&] { return Validation(c, view).Run(); });
  // A refused conversion holds no target.
  if (!ok) c.target_locks.clear();
  return ok;
}

}  // namespace kav
