#include "conversion/project_builder.h"

#include <memory>
#include <string>

#include "converter/file_helpers.h"
#include "database/database_in_use.h"
#include "database/database_wrapper.h"
#include "runtime/error.h"
#include "runtime/trap.h"

namespace kav {
namespace {

bool BuildRole(LoadedConverter& converter, const ConversionRequest& request,
               const RoleBuilder& builder);

// Runs one call on the database and notes a fault of the platform before passing it on. A
// condition of the data (a table the project lacks, a Null) is the step's to report and step
// over; the database's work goes on.
template <typename F>
auto Watch(bool& failed, F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const RuntimeError& e) {
    if (!IsDataCondition(e.number())) failed = true;
    throw;
  }
}

class WatchedRecordset : public RecordsetWrapper {
 public:
  WatchedRecordset(std::unique_ptr<Recordset> target, bool& failed)
      : RecordsetWrapper(std::move(target)), failed_(failed) {}
  void MoveFirst() override {
    Watch(failed_, [&] { RecordsetWrapper::MoveFirst(); });
  }
  void MoveNext() override {
    Watch(failed_, [&] { RecordsetWrapper::MoveNext(); });
  }
  bool Eof() override {
    return Watch(failed_, [&] { return RecordsetWrapper::Eof(); });
  }
  void FindFirst(std::string_view c) override {
    Watch(failed_, [&] { RecordsetWrapper::FindFirst(c); });
  }
  void FindNext(std::string_view c) override {
    Watch(failed_, [&] { RecordsetWrapper::FindNext(c); });
  }
  bool NoMatch() override {
    return Watch(failed_, [&] { return RecordsetWrapper::NoMatch(); });
  }
  Value GetField(std::string_view name) override {
    return Watch(failed_, [&] { return RecordsetWrapper::GetField(name); });
  }
  void SetField(std::string_view name, const Value& value) override {
    Watch(failed_, [&] { RecordsetWrapper::SetField(name, value); });
  }
  void Edit() override {
    Watch(failed_, [&] { RecordsetWrapper::Edit(); });
  }
  void AddNew() override {
    Watch(failed_, [&] { RecordsetWrapper::AddNew(); });
  }
  void Update() override {
    Watch(failed_, [&] { RecordsetWrapper::Update(); });
  }
  void Delete() override {
    Watch(failed_, [&] { RecordsetWrapper::Delete(); });
  }
  void Close() override {
    Watch(failed_, [&] { RecordsetWrapper::Close(); });
  }

 private:
  bool& failed_;
};

// The role's database, watched for errors. Destroyed without Close, the target database rolls its
// transaction back.
class WatchedDatabase : public DatabaseWrapper {
 public:
  // `failed` outlives the database (the builder reads it after the close has released it).
  WatchedDatabase(std::unique_ptr<Database> target, std::shared_ptr<bool> failed)
      : DatabaseWrapper(std::move(target)),
        failed_flag_(std::move(failed)),
        failed_(*failed_flag_) {}
  std::unique_ptr<Recordset> OpenRecordset(std::string_view table) override {
    return Watch(failed_, [&]() -> std::unique_ptr<Recordset> {
      return std::make_unique<WatchedRecordset>(DatabaseWrapper::OpenRecordset(table), failed_);
    });
  }
  std::vector<TableDef> TableDefs() override {
    return Watch(failed_, [&] { return DatabaseWrapper::TableDefs(); });
  }
  void DeleteTableDef(std::string_view name) override {
    Watch(failed_, [&] { DatabaseWrapper::DeleteTableDef(name); });
  }
  void Close() override {
    Watch(failed_, [&] { DatabaseWrapper::Close(); });
  }

 private:
  std::shared_ptr<bool> failed_flag_;
  bool& failed_;
};

// Makes the role's account the one the steps report to while the builder runs.
class Reporting {
 public:
  Reporting(LoadedConverter& converter, const ConversionRequest& request, const Role& role)
      : account_(converter.account) {
    if (account_ == nullptr) return;
    RoleAccount& r = account_->*role.account;
    r.name = (request.*role.place).name;
    r.directory = (request.*role.place).directory;
    account_->current = &r;
  }
  ~Reporting() {
    if (account_ != nullptr) account_->current = nullptr;
  }
  bool Done(bool built) {
    if (account_ != nullptr && account_->current != nullptr) account_->current->built = built;
    return built;
  }
  Reporting(const Reporting&) = delete;
  Reporting& operator=(const Reporting&) = delete;

 private:
  ConversionAccount* account_;
};

}  // namespace

bool BuildProject(LoadedConverter& converter, const ConversionRequest& request,
                  const RoleBuilder& builder) {
  Reporting reporting(converter, request, builder.role);
  return reporting.Done(BuildRole(converter, request, builder));
}

namespace {

bool BuildRole(LoadedConverter& converter, const ConversionRequest& request,
               const RoleBuilder& builder) {
  const Role& role = builder.role;
  RoleState& state = (converter.*role.state)();
  auto failed = std::make_shared<bool>(false);
  bool opened = Trap(converter.ui(), role.create_project, kFiveBlanks, [&] {
    FileSystem& fs = converter.fs();
    const ProjectPlace& place = request.*role.place;
    const std::string directory = place.directory;
    const std::string target = directory + "\\" + place.name + ".kav";
    const std::string source = request.single.directory + "\\" + request.single.name + ".kav";
    // Leftovers of a conversion that crashed into this directory go first: its temporaries, and
    // the rollback journal or log of its open database, which would otherwise be played back
    // onto the fresh copy and damage it.
    Skip([&] { fs.RemoveStaleTemporaries(directory); });
    // Only what no process holds is stale: another program that opened the database since the
    // check of the inputs keeps it.
    if (TargetDatabaseInUse(fs, target)) {
      Raise(err::kPermissionDenied, converter.texts().GetResourceText(822, {target, directory}));
    }
    for (const char* beside : {"-journal", "-wal", "-shm"}) {
      if (fs.FileExists(target + beside)) fs.DeleteFile(target + beside);
    }
    SchreibschutzAufheben(converter, target);
    // Not a copy of the file's bytes: a single project in use may have a journal or a log
    // beside it, and only SQLite knows what of them is committed.
    fs.WriteFileFrom(target, *converter.DatabaseEngine().SnapshotDatabase(source));
    if (RoleAccount* account = Noting(converter)) account->NoteFile(target, FileHow::kDatabase);
    SchreibschutzAufheben(converter, target);
    state.database =
        std::make_unique<WatchedDatabase>(converter.DatabaseEngine().OpenDatabase(target), failed);
    return true;
  });
  if (!opened) return false;
  const bool usable = builder.steps();
  if (*failed) {
    // Half a role's work is no project: the file stays the copy it was before the steps, and
    // the account says so.
    Skip([&] {
      if (state.tables) {
        for (auto& entry : state.tables->entries()) entry.second.reset();
      }
    });
    state.tables.reset();
    state.database.reset();
    if (RoleAccount* account = Noting(converter)) account->ForgetDatabaseWork();
    return false;
  }
  Skip([&] { builder.close(converter); });
  if (*failed) {
    if (RoleAccount* account = Noting(converter)) account->ForgetDatabaseWork();
    return false;
  }
  // Only a project whose database is committed and whose files are written is registered (by
  // the caller, once both roles are built): the studio never lists a project it cannot use.
  return usable;
}

}  // namespace

}  // namespace kav
