/*
 * Gives the new server project its Visual Basic project by one of two routes: saving the single
 * project's formula project under the server's name, or copying the studio's template files and
 * filling in the name. Each route gathers its outcome in `written`, which tells the builder
 * whether the project can be used. The formula route also changes identifiers in the project
 * database, so it needs that database open.
 */
#include "conversion/server_files.h"

#include <algorithm>
#include <string>

#include "converter/file_helpers.h"
#include "projectdb/formula_values.h"
#include "runtime/trap.h"
#include "vbproject/copy_designer_files.h"

namespace kav {
namespace {

// Copies `source` over `target` after freeing the target of write protection. A copy that fails
// is said: a server without its project file is none the studio can use. True when copied.
bool ReplaceFile(LoadedConverter& converter, const std::string& source, const std::string& target) {
  // Clearing the protection may fail without ending the work; the copy that follows decides the
  // result.
  Skip([&] { SchreibschutzAufheben(converter, target); });
  return Trap(converter.ui(), "CreateServerDesignerProject", kThreeBlanks, [&] {
    converter.fs().CopyFile(source, target);
    if (RoleAccount* account = Noting(converter)) account->NoteFile(target, FileHow::kCopied);
    return true;
  });
}

// For "C:\P\KaFormula\My Formula.vbp" and server "S1", the folder is "C:\P\KaFormula" and the base
// name "My Formula"; the prefix "My_Formula." is then replaced by "S1.". A bare file name leaves
// the folder empty.
bool FromFormulaProject(LoadedConverter& converter, const ConversionRequest& request,
                        const std::string& project_file) {
  const std::string& server_directory = request.server.directory;
  const std::string& server_name = request.server.name;
  // The group may name its member with "/" as well as "\\"; both separate the folder.
  const size_t slash = project_file.find_last_of("\\/");
  const std::string file_name =
      slash == std::string::npos ? project_file : project_file.substr(slash + 1);
  const size_t dot = file_name.find_last_of('.');
  const std::string source_name = dot == std::string::npos ? file_name : file_name.substr(0, dot);
  const std::string source_directory =
      slash == std::string::npos ? std::string() : project_file.substr(0, slash);

  bool written = false;
  Skip([&] {
    written = SaveDesignerFile(converter, source_directory, source_name, server_directory,
                               server_name, 1, "", "", "");
  });
  std::string old_prefix = source_name;
  std::replace(old_prefix.begin(), old_prefix.end(), ' ', '_');
  // The renaming runs whether or not the files were saved, and its failure does not change the
  // result.
  Skip([&] { ChangeFormulaValues(converter, old_prefix + ".", server_name + "."); });
  return written;
}

bool FromTemplate(LoadedConverter& converter, const ConversionRequest& request,
                  bool FormulaComponentsInUse) {
  FileSystem& fs = converter.fs();
  const std::string& template_path = converter.vars().ServerTemplatePath;
  const std::string& server_directory = request.server.directory;
  const std::string& server_name = request.server.name;
  const std::string& single_directory = request.single.directory;

  // A template file that does not exist is passed over and does not count as a failure. A failed
  // copy clears the flag, and &= keeps a later success from setting it again.
  bool written = true;
  const std::string template_project = template_path + "\\%ProjectName%.vbp";
  if (fs.FileExists(template_project)) {
    const std::string target = server_directory + "\\" + server_name + ".vbp";
    written = ReplaceFile(converter, template_project, target);
    Skip([&] {
      written &= ReplaceInFile(converter, target, "", false, "%ProjectName%", server_name);
    });
  }

  const std::string template_class = template_path + "\\CFormulas.cls";
  if (fs.FileExists(template_class)) {
    const std::string target = server_directory + "\\CFormulas.cls";
    written &= ReplaceFile(converter, template_class, target);
    // The project's own class goes over the template's copy, so it has to come after it; it is
    // considered only when the template has a CFormulas.cls.
    const std::string own_class = single_directory + "\\KaFormula\\CFormulas.cls";
    if (FormulaComponentsInUse && fs.FileExists(own_class)) {
      written &= ReplaceFile(converter, own_class, target);
    }
  }
  return written;
}

}  // namespace

// FormulaComponentsInUse matters to the template route alone; CreateServerProject runs
// WriteServerSystemEntries first to set it.
bool CreateServerDesignerProject(LoadedConverter& converter, const ConversionRequest& request,
                                 const ClientHandOff& client, bool FormulaComponentsInUse) {
  const std::string& project_file = client.FormulaProjectFile;
  if (!project_file.empty() && converter.fs().FileExists(project_file)) {
    return FromFormulaProject(converter, request, project_file);
  }
  return FromTemplate(converter, request, FormulaComponentsInUse);
}

}  // namespace kav
