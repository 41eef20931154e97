// Writes the demo single project "Anlage" (a project database and a Visual Basic project group
// with a formula project and two library projects) into a folder, with the fixture builders:
//   kav_make_examples OUTDIR      -> OUTDIR/Anlage/..., OUTDIR/Shared/...
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures/project_db_builder.h"
#include "fixtures/vb_project_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kav_make_examples OUTDIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  using namespace kav::testing;
  TestDrives drives;
  VbProjectBuilder files(drives);
  files.WriteGroup("C:\\Projekte\\Anlage", "Anlage", "Anlage.vbg",
                   {"StartupProject=Anlage.vbp", "Project=Anlage Formula.vbp",
                    "Project=Lib\\Lib.vbp", "Project=..\\Shared\\Tools.vbp"});
  ProjectDbOptions db;
  db.project_name = "Anlage";
  db.project_path = "C:\\Projekte\\Anlage";
  db.designer_project = "Anlage.vbg";
  db.formula_prefix = "Anlage_Formula.";
  BuildProjectDatabase(drives.Host("C:\\Projekte\\Anlage\\Anlage.kav"), db);

  const fs::path out = argv[1];
  fs::create_directories(out);
  fs::copy(fs::canonical(drives.Host("C:\\Projekte")), out,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::printf("wrote %s\n", out.c_str());
  return 0;
}
