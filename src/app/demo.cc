/*
 * Sets up the demo in two halves, checks and then writes, inside one try block, so that an
 * exception from either comes back as a message with `done` false. The checks all come before the
 * first write because nothing here undoes a copy.
 */
#include "app/demo.h"

#include <filesystem>
#include <system_error>

#include "registry/file_registry_store.h"
#include "registry/product_tools.h"

namespace kav {

namespace fs = std::filesystem;

DemoResult SetUpDemo(const std::string& prefix, const std::string& examples) {
  const fs::path drive_c = fs::path(prefix) / "drive_c";
  const fs::path single = fs::path(examples) / "single";
  const std::string project_key = std::string(kProjectsKey) + "\\Anlage";
  try {
    FileRegistryStore registry(prefix);
    if (registry.Read(Hive::kLocalMachine, kStudioKey, "Path")) {
      return {false, "the prefix " + prefix + " has a studio already; use a new prefix"};
    }
    if (registry.Read(Hive::kLocalMachine, project_key, "Path")) {
      return {false, "the prefix " + prefix + " has a project Anlage already; use a new prefix"};
    }
    // Only the single folders are checked, not Projekte itself: single/Anlage needs
    // drive_c/Projekte/Anlage to be free, while an existing Projekte is merged into.
    std::vector<fs::path> targets = {drive_c / "Kavorin"};
    for (const fs::directory_entry& entry : fs::directory_iterator(single)) {
      targets.push_back(drive_c / "Projekte" / entry.path().filename());
    }
    for (const fs::path& target : targets) {
      std::error_code ec;
      // The link itself is looked at, so a dangling one also counts as existing; a status that
      // cannot be read refuses too.
      if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
        return {false, target.string() + " exists already; use a new prefix"};
      }
    }
    // Made first because fs::copy creates just the last folder of its target, and this call makes
    // drive_c as well.
    fs::create_directories(drive_c / "Projekte");
    fs::copy(fs::path(examples) / "studio", drive_c / "Kavorin", fs::copy_options::recursive);
    fs::copy(single, drive_c / "Projekte", fs::copy_options::recursive);
    registry.Write(Hive::kLocalMachine, kStudioKey, "Path", "C:\\Kavorin");
    registry.Write(Hive::kLocalMachine, project_key, "Path", "C:\\Projekte\\Anlage");
    if (!registry.Read(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath")) {
      registry.Write(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", "C:\\Projekte");
    }
  } catch (const std::exception& e) {
    return {false, "cannot set up the demo in " + prefix + ": " + e.what()};
  }
  return {true, "demo set up in " + prefix +
                    ": the studio in C:\\Kavorin, the single project Anlage in "
                    "C:\\Projekte\\Anlage"};
}

}  // namespace kav
