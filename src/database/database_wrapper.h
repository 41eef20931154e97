// A database and a recordset that forward every call to the ones they wrap and own. A test double
// or a decorator derives from them and overrides only the calls it changes, calling the base to
// go on to the target. A wrapped database hands out its target's recordsets unwrapped; a
// subclass that watches them overrides OpenRecordset and wraps each.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.h"

namespace kav {

class RecordsetWrapper : public Recordset {
 public:
  explicit RecordsetWrapper(std::unique_ptr<Recordset> target) : target_(std::move(target)) {}

  Recordset& target() const { return *target_; }

  void MoveFirst() override { target_->MoveFirst(); }
  void MoveNext() override { target_->MoveNext(); }
  bool Eof() override { return target_->Eof(); }
  void FindFirst(std::string_view criteria) override { target_->FindFirst(criteria); }
  void FindNext(std::string_view criteria) override { target_->FindNext(criteria); }
  bool NoMatch() override { return target_->NoMatch(); }
  Value GetField(std::string_view name) override { return target_->GetField(name); }
  void SetField(std::string_view name, const Value& value) override {
    target_->SetField(name, value);
  }
  void Edit() override { target_->Edit(); }
  void AddNew() override { target_->AddNew(); }
  void Update() override { target_->Update(); }
  void Delete() override { target_->Delete(); }
  void Close() override { target_->Close(); }

 private:
  std::unique_ptr<Recordset> target_;
};

class DatabaseWrapper : public Database {
 public:
  explicit DatabaseWrapper(std::unique_ptr<Database> target) : target_(std::move(target)) {}

  Database& target() const { return *target_; }

  std::unique_ptr<Recordset> OpenRecordset(std::string_view table) override {
    return target_->OpenRecordset(table);
  }
  std::vector<TableDef> TableDefs() override { return target_->TableDefs(); }
  void DeleteTableDef(std::string_view name) override { target_->DeleteTableDef(name); }
  void Close() override { target_->Close(); }

 protected:
  // Destroys the target unclosed, which rolls its transaction back (a commit that failed); the
  // wrapper forwards nothing after it.
  void DropTarget() { target_.reset(); }

 private:
  std::unique_ptr<Database> target_;
};

}  // namespace kav
