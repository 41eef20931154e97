// Copies a Visual Basic project of many forms (each with its .frx and "Begin" lines to rename)
// with SaveDesignerFile, and the same files with `cp -r`, and prints both times and their ratio;
// also the time of one FileSystem::CopyFile per file, the port's own share.
//   bench_designer_copy [forms=2000] [rounds=3]
// Each round copies into fresh folders; the best time of each side is compared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "converter/converter.h"
#include "files/linux_file_system.h"
#include "fixtures/fakes.h"
#include "fixtures/vb_project_builder.h"
#include "vbproject/copy_designer_files.h"

namespace {

using kav::testing::VbProjectOptions;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int forms = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  kav::testing::TestDrives drives;
  kav::testing::VbProjectBuilder files(drives);
  VbProjectOptions options;
  options.folder = "C:\\Projects\\Big";
  options.name = "Big";
  options.all_members = false;
  options.extra_forms = forms;
  const kav::testing::VbProjectLayout layout = files.WriteProject(options);

  kav::LinuxFileSystem fs(drives.prefix());
  kav::RecordingUserInterface ui;
  kav::testing::MapRegistry registry;
  kav::SystemClock clock;
  kav::testing::NoDatabases engine;
  kav::LoadedConverter converter(kav::Ports{fs, registry, ui, clock, engine});

  double best_copy = 1e9, best_cp = 1e9, best_floor = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const std::string cp = "cp -r '" + drives.Host(options.folder) + "' '" +
                           drives.Host("C:\\Cp" + std::to_string(round)) + "'";
    double start = Seconds();
    if (std::system(cp.c_str()) != 0) {
      std::fprintf(stderr, "cp failed\n");
      return 1;
    }
    best_cp = std::min(best_cp, Seconds() - start);

    start = Seconds();
    bool ok = kav::SaveDesignerFile(converter, options.folder, options.name,
                                    "C:\\Out" + std::to_string(round), "Copy", 1, "", "", "");
    best_copy = std::min(best_copy, Seconds() - start);
    if (!ok || !ui.boxes.empty()) {
      std::fprintf(stderr, "SaveDesignerFile failed\n");
      return 1;
    }

    // What the file-system port alone costs for these files: one CopyFile each.
    const std::string floor = "C:\\Floor" + std::to_string(round);
    start = Seconds();
    fs.CreateFolder(floor);
    for (const std::string& file : layout.files) {
      fs.CopyFile(file, floor + file.substr(file.rfind('\\')));
    }
    fs.CopyFile(layout.project_file, floor + "\\Big.vbp");
    best_floor = std::min(best_floor, Seconds() - start);
  }
  std::printf("forms %d (%d files), best of %d rounds\n", forms, 2 * forms + 1, rounds);
  std::printf("SaveDesignerFile  %.3f s\n", best_copy);
  std::printf("cp -r             %.3f s\n", best_cp);
  std::printf("ratio             %.2f\n", best_copy / best_cp);
  std::printf("(CopyFile of each file through the port: %.3f s, %.2f of cp -r)\n", best_floor,
              best_floor / best_cp);
  return 0;
}
