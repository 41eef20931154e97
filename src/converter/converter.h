// The loaded converter: the one object that owns the ports, the shared variables, the text table,
// the database engine and the builders' state for as long as the converter is loaded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converter/conversion_account.h"
#include "converter/request.h"
#include "database/database.h"
#include "files/file_system.h"
#include "files/guarded_file_system.h"
#include "registry/product_tools.h"
#include "registry/registry_store.h"
#include "registry/studio_view.h"
#include "runtime/clock.h"
#include "runtime/user_interface.h"
#include "texts/text_table.h"

namespace kav {

class DialogFactory;

struct Ports {
  FileSystem& fs;
  RegistryStore& registry;
  UserInterface& ui;
  Clock& clock;
  DBEngine& engine;
};

// The shared strings handed between the dialog, the chooser and the builders. (The formula
// project that the client builder finds goes to the server builder as the ClientHandOff it
// returns.)
struct SharedVariables {
  std::string ConversionResult;
  std::string SelectedDirectory;
  std::string ServerTemplatePath;
};

// A role's open-table set: table name -> open dynaset, in the order added; names compared
// exactly.
class TableSet {
 public:
  void Add(std::string name, std::unique_ptr<Recordset> recordset) {
    entries_.emplace_back(std::move(name), std::move(recordset));
  }
  // The recordset of a table; nullptr when the set has none of that name.
  Recordset* Find(std::string_view name) const {
    for (const auto& [key, rs] : entries_) {
      if (key == name) return rs.get();
    }
    return nullptr;
  }
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  void Clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  std::vector<std::pair<std::string, std::unique_ptr<Recordset>>>& entries() { return entries_; }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<Recordset>>> entries_;
};

// A role's database handle and open-table set (ServerDatabase/ServerTables, ClientDatabase/
// ClientTables).
struct RoleState {
  std::unique_ptr<Database> database;
  std::optional<TableSet> tables;  // absent until first use, and again after closing
};

// State of the project copier during one SaveDesignerFile call.
struct DesignerCopyState {
  std::string SourceFolder, SourceName, TargetFolder, TargetName;
  std::string FormExt, FormBinExt, ModuleExt, ClassExt, ControlExt, ControlBinExt, PageExt,
      PageBinExt, DocumentExt, DocumentBinExt, DesignerExt, DesignerBinExt, DesignerCacheExt,
      ProjectExt;
};

// The user-interface port as the converter's procedures see it: every call goes on to the port,
// and every message box is noted in the account of the conversion that is running, if any (in
// the part of the role being built, while one is).
class CountingUserInterface : public UserInterface {
 public:
  CountingUserInterface(UserInterface& port, ConversionAccount* const& account)
      : port_(port), account_(account) {}
  Answer MessageBox(std::string_view text, Buttons buttons, std::string_view title) override {
    ++boxes_;
    const Answer answer = port_.MessageBox(text, buttons, title);
    if (account_ != nullptr) {
      std::vector<MessageShown>& list =
          account_->current ? account_->current->messages : account_->messages;
      list.push_back({std::string(title.empty() ? kApplicationTitle : title), std::string(text),
                      buttons == Buttons::kOk ? ""
                      : answer == Answer::kOk ? "OK"
                                              : "Cancel"});
    }
    return answer;
  }
  void PumpMessages() override { port_.PumpMessages(); }
  // Message boxes shown so far.
  long boxes() const { return boxes_; }

 private:
  UserInterface& port_;
  ConversionAccount* const& account_;
  long boxes_ = 0;
};

class LoadedConverter {
 public:
  explicit LoadedConverter(Ports ports)
      : ports_(ports),
        ui_(ports.ui, account),
        studio_view_(ports.registry),
        guard_(ports.fs),
        tools_(studio_view_, guard_) {}
  LoadedConverter(const LoadedConverter&) = delete;
  LoadedConverter& operator=(const LoadedConverter&) = delete;

  // The file system, through the guard that keeps a conversion's writes off the single project
  // and inside the target directories.
  FileSystem& fs() { return guard_; }
  GuardedFileSystem& guard() { return guard_; }
  // The registry port seen through the studio's view of HKLM\Software (see studio_view.h).
  RegistryStore& registry() { return studio_view_; }
  StudioView& studio_view() { return studio_view_; }
  CountingUserInterface& ui() { return ui_; }
  Clock& clock() { return ports_.clock; }
  DBEngine& DatabaseEngine() { return ports_.engine; }
  ProductTools& tools() { return tools_; }
  TextTable& texts() { return texts_; }
  SharedVariables& vars() { return vars_; }

  RoleState& server() { return server_; }
  RoleState& client() { return client_; }
  // The project copier's state during one SaveDesignerFile call.
  DesignerCopyState copy_state;
  // How the last conversion of this loaded converter ended; the command line and the window
  // turn it into their exit code.
  ConversionOutcome LastOutcome = ConversionOutcome::kNone;
  // The target directories' locks, held from the check of the inputs to the end of the
  // conversion.
  std::vector<std::unique_ptr<FolderLock>> target_locks;

  // Where the dialog windows come from (Qt or headless); set by whoever loads the converter.
  DialogFactory* dialogs = nullptr;

  // The account the steps report to while a conversion runs (none otherwise), and the one of
  // the last conversion that passed its checks.
  ConversionAccount* account = nullptr;
  std::optional<ConversionAccount> last_account;

 private:
  Ports ports_;
  CountingUserInterface ui_;
  StudioView studio_view_;
  GuardedFileSystem guard_;
  ProductTools tools_;
  TextTable texts_;
  SharedVariables vars_;
  RoleState server_;
  RoleState client_;
};

// The account of the role being built, for a step to report to; nullptr when none is kept.
inline RoleAccount* Noting(LoadedConverter& converter) {
  return converter.account != nullptr ? converter.account->current : nullptr;
}

}  // namespace kav
