#include "database/database_wrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/error.h"

namespace kav {
namespace {

using Log = std::vector<std::string>;

// Notes every call with its arguments in a log that outlives it (the wrapper owns and destroys
// it), and answers with values no other call gives.
class SpyRecordset : public Recordset {
 public:
  explicit SpyRecordset(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  ~SpyRecordset() override { log_->push_back("~Recordset"); }

  void MoveFirst() override { log_->push_back("MoveFirst"); }
  void MoveNext() override { log_->push_back("MoveNext"); }
  bool Eof() override { return log_->push_back("Eof"), true; }
  void FindFirst(std::string_view c) override { log_->push_back("FindFirst " + std::string(c)); }
  void FindNext(std::string_view c) override { log_->push_back("FindNext " + std::string(c)); }
  bool NoMatch() override { return log_->push_back("NoMatch"), true; }
  Value GetField(std::string_view name) override {
    log_->push_back("GetField " + std::string(name));
    return Value::Integer(42);
  }
  void SetField(std::string_view name, const Value& value) override {
    log_->push_back("SetField " + std::string(name) + "=" + value.AsText());
  }
  void Edit() override { log_->push_back("Edit"); }
  void AddNew() override { log_->push_back("AddNew"); }
  void Update() override {
    log_->push_back("Update");
    Raise(err::kNoCurrentRecord, "No current record");
  }
  void Delete() override { log_->push_back("Delete"); }
  void Close() override { log_->push_back("Close"); }

 private:
  std::shared_ptr<Log> log_;
};

class SpyDatabase : public Database {
 public:
  explicit SpyDatabase(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  ~SpyDatabase() override { log_->push_back("~Database"); }

  std::unique_ptr<Recordset> OpenRecordset(std::string_view table) override {
    log_->push_back("OpenRecordset " + std::string(table));
    return std::make_unique<SpyRecordset>(log_);
  }
  std::vector<TableDef> TableDefs() override {
    log_->push_back("TableDefs");
    return {{"TcfgSystem", table_attr::kHiddenObject}};
  }
  void DeleteTableDef(std::string_view name) override {
    log_->push_back("DeleteTableDef " + std::string(name));
  }
  void Close() override { log_->push_back("Close"); }

 private:
  std::shared_ptr<Log> log_;
};

std::string Bool(bool b) { return b ? "true" : "false"; }

TEST(RecordsetWrapperTest, ForwardsEveryCallWithItsArgumentsAndAnswer) {
  struct Case {
    const char* call;
    const char* answer;
    std::function<std::string(Recordset&)> make;
  } const kCases[] = {
      {"MoveFirst", "", [](Recordset& rs) { return rs.MoveFirst(), std::string(); }},
      {"MoveNext", "", [](Recordset& rs) { return rs.MoveNext(), std::string(); }},
      {"Eof", "true", [](Recordset& rs) { return Bool(rs.Eof()); }},
      {"FindFirst ID = 1", "", [](Recordset& rs) { return rs.FindFirst("ID = 1"), std::string(); }},
      {"FindNext ID = 2", "", [](Recordset& rs) { return rs.FindNext("ID = 2"), std::string(); }},
      {"NoMatch", "true", [](Recordset& rs) { return Bool(rs.NoMatch()); }},
      {"GetField Name", "42", [](Recordset& rs) { return rs.GetField("Name").AsText(); }},
      {"SetField Name=x", "",
       [](Recordset& rs) { return rs.SetField("Name", Value::Text("x")), std::string(); }},
      {"Edit", "", [](Recordset& rs) { return rs.Edit(), std::string(); }},
      {"AddNew", "", [](Recordset& rs) { return rs.AddNew(), std::string(); }},
      {"Update", "error 3021 No current record",
       [](Recordset& rs) { return rs.Update(), std::string(); }},
      {"Delete", "", [](Recordset& rs) { return rs.Delete(), std::string(); }},
      {"Close", "", [](Recordset& rs) { return rs.Close(), std::string(); }},
  };
  for (const Case& c : kCases) {
    auto log = std::make_shared<Log>();
    std::string answer;
    {
      RecordsetWrapper wrapper(std::make_unique<SpyRecordset>(log));
      try {
        answer = c.make(wrapper);
      } catch (const RuntimeError& e) {
        answer = "error " + std::to_string(e.number()) + " " + e.description();
      }
    }
    EXPECT_EQ(answer, c.answer) << c.call;
    // The wrapper owns its target: it goes with the wrapper.
    EXPECT_EQ(*log, (Log{c.call, "~Recordset"})) << c.call;
  }
}

TEST(DatabaseWrapperTest, ForwardsEveryCallAndHandsOutTheTargetsRecordsets) {
  auto log = std::make_shared<Log>();
  {
    DatabaseWrapper wrapper(std::make_unique<SpyDatabase>(log));
    const std::vector<TableDef> defs = wrapper.TableDefs();
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].name, "TcfgSystem");
    EXPECT_EQ(defs[0].attributes, table_attr::kHiddenObject);
    std::unique_ptr<Recordset> rs = wrapper.OpenRecordset("TidxTexts");
    EXPECT_NE(dynamic_cast<SpyRecordset*>(rs.get()), nullptr);
    rs.reset();
    wrapper.DeleteTableDef("TpdbAlign");
    wrapper.Close();
  }
  EXPECT_EQ(*log, (Log{"TableDefs", "OpenRecordset TidxTexts", "~Recordset",
                       "DeleteTableDef TpdbAlign", "Close", "~Database"}));
}

TEST(DatabaseWrapperTest, DroppingTheTargetDestroysItUnclosed) {
  struct FailingCommit : DatabaseWrapper {
    using DatabaseWrapper::DatabaseWrapper;
    void Close() override {
      DropTarget();
      Raise(err::kDiskFull, "Disk full");
    }
  };
  auto log = std::make_shared<Log>();
  FailingCommit wrapper(std::make_unique<SpyDatabase>(log));
  // (A plain try: with EXPECT_THROW, GCC 12 at -O2 built this so that the destructor still saw the
  // dropped target.)
  try {
    wrapper.Close();
    ADD_FAILURE() << "the close did not fail";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kDiskFull);
  }
  EXPECT_EQ(*log, Log{"~Database"});
}

}  // namespace
}  // namespace kav
