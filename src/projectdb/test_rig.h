// What the project-database tests share: a loaded converter on a temporary prefix with the real
// file system and engine and a recording user interface, single project databases built to order
// on drive C:, and forwarding wrappers that count or fail the calls the operations make.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entry/converter.h"
#include "fixtures/project_db_builder.h"
#include "fixtures/temp_prefix.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/linux_file_system.h"
#include "platform/prefix.h"
#include "platform/recording_user_interface.h"
#include "platform/sqlite_engine.h"
#include "projectdb/roles.h"
#include "projectdb/table_sets.h"

namespace kav::testing {

class NoRegistry : public RegistryStore {
 public:
  std::optional<std::string> Read(Hive, std::string_view, std::string_view) override {
    return std::nullopt;
  }
  void Write(Hive, std::string_view, std::string_view, std::string_view) override {}
  void DeleteKey(Hive, std::string_view) override {}
};

// A recordset that forwards every call and counts the stores.
class CountingRecordset : public Recordset {
 public:
  explicit CountingRecordset(std::unique_ptr<Recordset> inner) : inner_(std::move(inner)) {}
  void MoveFirst() override { inner_->MoveFirst(); }
  void MoveNext() override { inner_->MoveNext(); }
  bool Eof() override { return inner_->Eof(); }
  void FindFirst(std::string_view c) override { inner_->FindFirst(c); }
  void FindNext(std::string_view c) override { inner_->FindNext(c); }
  bool NoMatch() override { return inner_->NoMatch(); }
  Value GetField(std::string_view name) override { return inner_->GetField(name); }
  void SetField(std::string_view name, const Value& v) override { inner_->SetField(name, v); }
  void Edit() override { inner_->Edit(); }
  void AddNew() override { inner_->AddNew(); }
  void Update() override {
    inner_->Update();
    ++updates;
  }
  void Delete() override { inner_->Delete(); }
  void Close() override {
    if (fail_close) Raise(err::kObjectInvalid, "Object invalid or no longer set");
    inner_->Close();
    *closed = true;
  }

  int updates = 0;
  bool fail_close = false;
  // Outlives the wrapper, which closing the set destroys.
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);

 private:
  std::unique_ptr<Recordset> inner_;
};

// A database that forwards every call, counts the scans of its table definitions, and can be
// made to fail a deletion or its close (after which nothing was committed).
class CountingDatabase : public Database {
 public:
  explicit CountingDatabase(std::unique_ptr<Database> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<Recordset> OpenRecordset(std::string_view table) override {
    return inner_->OpenRecordset(table);
  }
  std::vector<TableDef> TableDefs() override {
    ++scans;
    return inner_->TableDefs();
  }
  void DeleteTableDef(std::string_view name) override {
    if (fail_delete_of == name) Raise(err::kTableInUse, "Table in use: " + std::string(name));
    inner_->DeleteTableDef(name);
  }
  void Close() override {
    if (fail_close) {
      inner_.reset();  // rolls back, as a failed commit does
      Raise(err::kDiskFull, "Disk full: the commit failed");
    }
    inner_->Close();
  }

  int scans = 0;
  bool fail_close = false;
  std::string fail_delete_of;

 private:
  std::unique_ptr<Database> inner_;
};

class ProjectDbRig {
 public:
  ProjectDbRig()
      : fs_((EnsurePrefix(dir_.path()), dir_.path())),
        engine_(fs_),
        converter_(Ports{fs_, registry_, ui_, clock_, engine_}) {}

  LoadedConverter& converter() { return converter_; }
  RecordingUserInterface& ui() { return ui_; }
  RoleState& state(const ProjectDbRole& role) { return (converter_.*role.state)(); }

  // Builds "C:\Projects\<name>.kav" and returns its Windows path.
  std::string Build(const ProjectDbOptions& options = {}, const std::string& name = "Single") {
    std::string path = "C:\\Projects\\" + name + ".kav";
    std::filesystem::create_directories(Host("C:\\Projects"));
    BuildProjectDatabase(Host(path), options);
    return path;
  }
  // Host path of "C:\..." (the prefix's drive_c).
  std::string Host(std::string_view windows_path) const {
    std::string host = dir_.path() + "/drive_c/";
    for (char c : windows_path.substr(3)) host += c == '\\' ? '/' : c;
    return host;
  }

  // Opens a database as the role's handle, wrapped to count its scans.
  CountingDatabase& Open(const ProjectDbRole& role, const std::string& path) {
    auto db = std::make_unique<CountingDatabase>(engine_.OpenDatabase(path));
    CountingDatabase& ref = *db;
    state(role).database = std::move(db);
    return ref;
  }
  // Builds a database, opens it as the role's and opens the role's tables (without a message).
  std::string OpenBuilt(const ProjectDbRole& role, const ProjectDbOptions& options = {},
                        const std::string& name = "Single") {
    std::string path = Build(options, name);
    Open(role, path);
    OpenAllTables(role);
    return path;
  }
  void OpenAllTables(const ProjectDbRole& role) { kav::OpenAllTables(converter_, role); }
  // Commits and closes the role's database; the file can then be read directly.
  void Close(const ProjectDbRole& role) { CloseAllTables(converter_, role); }

  // Replaces the role's open recordset of `table` by a counting wrapper around it.
  CountingRecordset& Count(const ProjectDbRole& role, std::string_view table) {
    for (auto& [name, rs] : state(role).tables->entries()) {
      if (name == table) {
        auto counting = std::make_unique<CountingRecordset>(std::move(rs));
        CountingRecordset& ref = *counting;
        rs = std::move(counting);
        return ref;
      }
    }
    throw std::logic_error("table not open: " + std::string(table));
  }

  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const RecordedBox& box : ui_.boxes) titles.push_back(box.title);
    return titles;
  }

 private:
  TempDir dir_;
  LinuxFileSystem fs_;
  SqliteEngine engine_;
  NoRegistry registry_;
  RecordingUserInterface ui_;
  SystemClock clock_;
  LoadedConverter converter_;
};

}  // namespace kav::testing
