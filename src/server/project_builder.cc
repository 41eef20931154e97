/*
 * Gives a role its own copy of the single project's database, opens it and hands over to the
 * role's steps. Copy and opening share one trap, so the first error ends the build with a message.
 */
#include "server/project_builder.h"

#include <string>

#include "entry/trap.h"
#include "util/file_helpers.h"

namespace kav {

bool BuildProject(LoadedConverter& converter, CentralView& dialog, const BuilderRole& role) {
  bool opened = Trap(converter.ui(), role.procedure, kFiveBlanks, [&] {
    FileSystem& fs = converter.fs();
    const std::string directory = dialog.Text(role.path_box);
    const std::string target = directory + "\\" + dialog.Text(role.name_box) + ".kav";
    const std::string source =
        dialog.Text(Box::kProjectPath) + "\\" + dialog.Text(Box::kProjectName) + ".kav";
    // Leftovers of a conversion that crashed into this directory go first.
    Skip([&] { fs.RemoveStaleTemporaries(directory); });
    // Unprotected before the copy so an existing target can be overwritten, and again afterwards
    // because a copy can inherit the source's read-only attribute.
    SchreibschutzAufheben(converter, target);
    fs.CopyFile(source, target);
    SchreibschutzAufheben(converter, target);
    (converter.*role.state)().database = converter.DatabaseEngine().OpenDatabase(target);
    return true;
  });
  if (!opened) return false;
  role.steps(converter, dialog);
  return true;
}

}  // namespace kav
