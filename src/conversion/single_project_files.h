// What belongs to the single project on disk, found before a conversion writes anything: the
// files no write may touch and the folders no target may be.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kav {

class LoadedConverter;

struct SingleProjectFiles {
  // Windows paths: the project database with its journal and log, the designer project, every
  // member project of its group and every file those projects name.
  std::vector<std::string> files;
  // A folder that holds a member project or files a project names, with the project file that
  // lies there or names them.
  struct Folder {
    std::string path;
    std::string project;
  };
  std::vector<Folder> folders;
  // The subfolders of the client directory that the group's members other than the startup
  // project and the formula project are copied into, by name.
  std::vector<std::string> member_subfolders;
};

// The files of the single project `name` in `folder`. `designer_project` is its designer project
// as the database names it (relative to `folder`); when empty (not known yet), the usual names
// "<name>.vbg" and "<name>.vbp" are taken. Reads only; a file that cannot be read adds nothing.
SingleProjectFiles FindSingleProjectFiles(LoadedConverter& c, std::string_view folder,
                                          std::string_view name,
                                          std::string_view designer_project = "");

// Whether the files found with `designer_project` can hold any that are not among those found
// without it: only a group other than "<name>.vbg" adds to them.
bool FindsMoreThanTheUsualNames(std::string_view name, std::string_view designer_project);

}  // namespace kav
