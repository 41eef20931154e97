#include "conversion/validation.h"

#include <memory>
#include <string>

#include "conversion/single_project_files.h"
#include "converter/converter.h"
#include "converter/path_checks.h"
#include "converter/roles.h"
#include "database/database_in_use.h"
#include "locale/code_page.h"
#include "runtime/trap.h"

namespace kav {
namespace {

class Validation {
 public:
  Validation(LoadedConverter& c, const ConversionRequest& request, std::optional<Box>& focus)
      : c_(c), request_(request), focus_(focus) {}

  bool Run() {
    // What the single project is made of is known before anything is written, and stays out of
    // every write of the conversion.
    c_.target_locks.clear();
    c_.guard().Reset();

    single_ = FindSingleProjectFiles(c_, Input(Box::kProjectPath), Input(Box::kProjectName));
    c_.guard().Protect(single_.files);

    // What no target can hold is refused before the server's directory is made.
    for (const Role* role : {&kServerRole, &kClientRole}) {
      if (!CheckPathIsFolderPath(c_, Input(role->path_box), role->path_box)) {
        return Focus(role->path_box);
      }
      if (!CheckNameIsFileName(c_, Input(role->name_box), role->name_box)) {
        return Focus(role->name_box);
      }
    }
    if (!LockEarly(kServerRole, early_[0]) || !LockEarly(kClientRole, early_[1])) return false;
    // The client's target is held from now on only behind the server's own lock. Held through
    // the folders above it, a server target still to be made can be made and locked by another
    // run meanwhile, which would then be refused this run's client as this one its server:
    // neither would convert. The client was looked at; it is locked when it is checked.
    if (!early_[0].of_target) early_[1] = EarlyLock{};
    if (!CheckRole(kServerRole) || !CheckRole(kClientRole)) return false;

    std::string server_name = Input(Box::kServerName);
    std::string client_name = Input(Box::kClientName);
    std::string single_name = Input(Box::kProjectName);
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
    c_.guard().KeepWritesInside({Input(Box::kServerPath), Input(Box::kClientPath)});
    return true;
  }

 private:
  // The steps of one role, each box read when it is needed.
  bool CheckRole(const Role& role) {
    if (Input(role.path_box).empty()) return Refuse(role.empty_path, role.path_box);
    if (Input(role.name_box).empty()) return Refuse(role.empty_name, role.name_box);
    if (!CheckPathString(c_, Input(role.path_box), role.bad_path)) return Focus(role.path_box);
    if (!CheckNameString(c_, Input(role.name_box), role.bad_name)) return Focus(role.name_box);
    if (!CheckNameFitsFiles(c_, Input(role.name_box))) return Focus(role.name_box);
    if (!ConfirmTakeover(role)) return Focus(role.name_box);
    // A damaged single project is refused once, before the first folder is made: every later
    // step would meet its damage again.
    if (!single_checked_) {
      c_.DatabaseEngine().CheckDatabase(Input(Box::kProjectPath) + "\\" + Input(Box::kProjectName) +
                                        ".kav");
      single_checked_ = true;
    }
    std::string path = Input(role.path_box);
    if (!CreatePath(c_, path)) return false;
    // Building into the single project's own directory would overwrite its project file.
    if (c_.fs().SameFolder(path, Input(Box::kProjectPath))) return Refuse(810, role.path_box);
    if (!CheckMemberFolders(role, path)) return false;
    EarlyLock& early = early_[role.path_box == Box::kServerPath ? 0 : 1];
    if (early.of_target) {
      c_.target_locks.push_back(std::move(early.lock));
    } else {
      std::unique_ptr<FolderLock> lock;
      if (!LockTarget(role, path, lock)) return false;
      if (lock != nullptr) c_.target_locks.push_back(std::move(lock));
    }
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
  bool ConfirmTakeover(const Role& role) {
    const std::string name = Input(role.name_box);
    if (EqualsNoCase(name, Input(Box::kProjectName))) return true;
    const std::string registered = c_.tools().GetRegistry().ReadValue(
        Hive::kLocalMachine, std::string(kProjectsKey) + "\\" + name, "Path", kMissing);
    if (registered.empty() || EqualsNoCase(registered, kMissing)) return true;
    if (SameDirectory(c_.fs(), registered, Input(role.path_box))) return true;
    return c_.ui().MessageBox(c_.texts().GetResourceText(
                                  813, {ShortenForMessage(name), ShortenForMessage(registered)}),
                              Buttons::kOkCancel, "Question") == Answer::kOk;
  }

  // The role would write into a folder that holds the single project's member projects or files
  // they name: the client's directory itself, and for the group's members its subfolders.
  bool CheckMemberFolders(const Role& role, const std::string& path) {
    std::vector<std::string> written{path};
    if (role.path_box == Box::kClientPath) {
      for (const std::string& sub : single_.member_subfolders) written.push_back(path + "\\" + sub);
    }
    for (const std::string& folder : written) {
      for (const SingleProjectFiles::Folder& own : single_.folders) {
        if (!c_.fs().SameFolder(folder, own.path)) continue;
        c_.ui().MessageBox(c_.texts().GetResourceText(820, {folder, own.project}), Buttons::kOk,
                           "Information");
        return Focus(role.path_box);
      }
    }
    return true;
  }

  // The lock of a role's target taken before either role's folders are made: of the target
  // itself when it exists, else of the folders it will be made in.
  struct EarlyLock {
    std::unique_ptr<FolderLock> lock;
    bool of_target = false;
  };

  // A conversion whose target lies in or above a folder that another conversion holds is
  // refused before it makes a folder of either role. A target still to be made stays held
  // through the folders above it until it is made and locked itself.
  bool LockEarly(const Role& role, EarlyLock& early) {
    const std::string& path = Input(role.path_box);
    if (path.empty()) return true;  // refused by the role's own checks
    if (!LockTarget(role, path, early.lock)) return false;
    // What the lock holds, not whether the folder was there a moment before: another run may
    // have made it meanwhile, and a lock taken on it is this target's.
    early.of_target = early.lock != nullptr && early.lock->HoldsFolder();
    return true;
  }

  // One conversion at a time writes into a folder; a later one is refused, not kept waiting.
  // `lock` gets the lock (none when the server's lock holds the folder already).
  bool LockTarget(const Role& role, const std::string& path, std::unique_ptr<FolderLock>& lock) {
    if (role.path_box == Box::kClientPath && c_.fs().SameFolder(path, Input(Box::kServerPath))) {
      return true;  // server and client share the folder, which is locked already
    }
    lock = c_.fs().TryLockFolder(path);
    if (!lock) {
      c_.ui().MessageBox(c_.texts().GetResourceText(821, {path}), Buttons::kOk, "Information");
      return Focus(role.path_box);
    }
    return true;
  }

  // The database of an earlier run, open in another program (the studio), is not replaced, nor
  // its journal or log removed: that program's work would be lost.
  bool TargetDatabaseFree(const Role& role, const std::string& path) {
    const std::string database = path + "\\" + Input(role.name_box) + ".kav";
    if (!TargetDatabaseInUse(c_.fs(), database)) return true;
    c_.ui().MessageBox(c_.texts().GetResourceText(822, {database, path}), Buttons::kOk,
                       "Information");
    return Focus(role.path_box);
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
    focus_ = box;
    return false;
  }
  const std::string& Input(Box box) const { return request_.Input(box); }

  LoadedConverter& c_;
  const ConversionRequest& request_;
  std::optional<Box>& focus_;
  SingleProjectFiles single_;
  EarlyLock early_[2];  // the server's, the client's
  bool single_checked_ = false;
};

}  // namespace

bool IsOK(LoadedConverter& c, const ConversionRequest& request, std::optional<Box>& focus) {
  focus.reset();
  const bool ok =
      Trap(c.ui(), "IsOK", kFiveBlanks, [&] { return Validation(c, request, focus).Run(); });
  // A refused conversion holds no target.
  if (!ok) c.target_locks.clear();
  return ok;
}

}  // namespace kav
