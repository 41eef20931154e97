// The demo studio and its single project "Anlage" in a prefix, as the benchmarks set them up.
#pragma once

#include <string>
#include <vector>

#include "fixtures/conversion_fixture.h"
#include "fixtures/vb_project_builder.h"
#include "registry/file_registry_store.h"
#include "registry/product_tools.h"
#include "registry/registry_store.h"

namespace kav::bench {

// Registers the studio at C:\Kavorin and the single project "Anlage" at C:\Projekte\Anlage, as the
// demo registers them.
inline void RegisterDemo(RegistryStore& registry) {
  registry.Write(Hive::kLocalMachine, kStudioKey, "Path", "C:\\Kavorin");
  registry.Write(Hive::kLocalMachine, std::string(kProjectsKey) + "\\Anlage", "Path",
                 "C:\\Projekte\\Anlage");
}

// How many index groups the benchmarks give a generated database of `texts` index texts.
inline int GroupsFor(int texts) {
  if (texts <= 10000) return 1000;
  if (texts <= 100000) return 10000;
  return 50000;
}

// Writes into `drives` the single project "Anlage" with `texts` index texts (its database and a
// Visual Basic project group) at C:\Projekte\Anlage, registers it and the studio, and gives the
// studio the files of its server template. Returns the options the database was built with.
inline testing::ProjectDbOptions WriteGeneratedDemo(const testing::TestDrives& drives, int texts) {
  testing::SingleProjectOptions options{
      .name = "Anlage", .folder = "C:\\Projekte\\Anlage", .group = true, .database = {}};
  options.database.texts = texts;
  options.database.groups = GroupsFor(texts);
  const testing::ProjectDbOptions db = testing::WriteSingleProject(drives, options);
  {
    FileRegistryStore registry(drives.prefix());
    RegisterDemo(registry);
  }
  testing::VbProjectBuilder files(drives);
  for (const char* name : {"%ProjectName%.vbp", "CFormulas.cls"}) {
    files.Write(std::string("C:\\Kavorin\\Templates\\Projects\\Server2\\") + name, "x\r\n");
  }
  return db;
}

// The command line that converts the demo's "Anlage" into C:\Out\Client (client "C") and
// C:\Out\Server (server "S"), answering every question OK.
inline std::vector<std::string> ConvertCommand(const std::string& kavconvert,
                                               const testing::TestDrives& drives) {
  return {kavconvert,
          "--prefix",
          drives.prefix(),
          "convert",
          "Anlage",
          "--server-name",
          "S",
          "--server-path",
          "C:\\Out\\Server",
          "--client-name",
          "C",
          "--client-path",
          "C:\\Out\\Client",
          "--yes"};
}

}  // namespace kav::bench
