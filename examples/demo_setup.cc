// Sets up a demo prefix: the studio from examples/studio at C:\Kavorin, the single project of
// examples/single at C:\Projekte\Anlage, registered, and no output of an earlier demo run.
//   kav_demo_setup PREFIX EXAMPLES_DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "files/prefix.h"
#include "registry/file_registry_store.h"
#include "registry/product_tools.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kav_demo_setup PREFIX EXAMPLES_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const std::string prefix = argv[1];
  const fs::path examples = argv[2];
  try {
    kav::EnsurePrefix(prefix);
    const fs::path drive_c = fs::path(prefix) / "drive_c";
    fs::remove_all(drive_c / "Kavorin");
    fs::remove_all(drive_c / "Projekte");
    fs::create_directories(drive_c / "Projekte");
    const auto recursive = fs::copy_options::recursive;
    fs::copy(examples / "studio", drive_c / "Kavorin", recursive);
    fs::copy(examples / "single", drive_c / "Projekte", recursive);

    kav::FileRegistryStore registry(prefix);
    registry.Write(kav::Hive::kLocalMachine, kav::kStudioKey, "Path", "C:\\Kavorin");
    registry.Write(kav::Hive::kLocalMachine, std::string(kav::kProjectsKey) + "\\Anlage", "Path",
                   "C:\\Projekte\\Anlage");
    registry.Write(kav::Hive::kCurrentUser, kav::kStudioKey, "DefaultProjectsPath", "C:\\Projekte");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kav_demo_setup: %s\n", e.what());
    return 1;
  }
  return 0;
}
