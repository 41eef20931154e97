// Writes the demo single project "Anlage" (a project database and a Visual Basic project group
// with a formula project and two library projects) into a folder, with the fixture builders:
//   kav_make_examples OUTDIR      -> OUTDIR/Anlage/..., OUTDIR/Shared/...
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures/conversion_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kav_make_examples OUTDIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  using namespace kav::testing;
  TestDrives drives;
  WriteSingleProject(
      drives, {.name = "Anlage", .folder = "C:\\Projekte\\Anlage", .group = true, .database = {}});

  const fs::path out = argv[1];
  fs::create_directories(out);
  fs::copy(fs::canonical(drives.Host("C:\\Projekte")), out,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::printf("wrote %s\n", out.c_str());
  return 0;
}
