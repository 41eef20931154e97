// The busy pump, and the ports that tick it: the database engine and the file system's copy do
// the same work with a pump as without one, and pump while they do it.
#include "runtime/busy_pump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database/sqlite_engine.h"
#include "files/linux_file_system.h"
#include "fixtures/sqlite_prefix.h"
#include "runtime/error.h"

namespace kav {
namespace {

using std::chrono::milliseconds;

// Counts the pumps and the thread they ran on; `during_pump` runs inside each.
class CountingUi : public UserInterface {
 public:
  Answer MessageBox(std::string_view, Buttons, std::string_view) override { return Answer::kOk; }
  void PumpMessages() override {
    ++pumps;
    threads.push_back(std::this_thread::get_id());
    if (during_pump) during_pump();
  }
  std::atomic<int> pumps{0};
  std::vector<std::thread::id> threads;
  std::function<void()> during_pump;
};

TEST(BusyPump, PumpsOnlyWhenTheIntervalHasPassed) {
  struct Case {
    std::chrono::steady_clock::duration interval;
    int ticks;
    bool pumps;
  };
  for (const Case& c : {Case{milliseconds(0), 5, true}, Case{std::chrono::hours(1), 1000, false}}) {
    CountingUi ui;
    BusyPump pump(ui, c.interval);
    for (int i = 0; i < c.ticks; ++i) pump.Tick();
    EXPECT_EQ(ui.pumps > 0, c.pumps);
    EXPECT_EQ(pump.pumps(), ui.pumps);
    if (c.pumps) {
      EXPECT_EQ(ui.pumps, c.ticks);
    }
  }
}

TEST(BusyPump, ATickFromInsideThePumpDoesNotPumpAgain) {
  CountingUi ui;
  BusyPump pump(ui, milliseconds(0));
  ui.during_pump = [&] { pump.Tick(); };
  pump.Tick();
  EXPECT_EQ(ui.pumps, 1);
}

TEST(BusyPump, WaitRunsTheWorkElsewhereWhileThisThreadPumps) {
  CountingUi ui;
  BusyPump pump(ui, milliseconds(0));
  // The work ends only once this thread has pumped a few times meanwhile: a Wait that blocked
  // without pumping would never see that (the bound only keeps a broken Wait from hanging).
  std::thread::id worker;
  const bool saw_pumps = pump.Wait([&] {
    worker = std::this_thread::get_id();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ui.pumps < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return ui.pumps >= 3;
  });
  EXPECT_TRUE(saw_pumps);
  EXPECT_NE(worker, std::this_thread::get_id());
  for (std::thread::id id : ui.threads) EXPECT_EQ(id, std::this_thread::get_id());

  // Results, errors and later calls come back as from a plain call.
  EXPECT_EQ(pump.Wait([] { return std::string("done"); }), "done");
  EXPECT_THROW(pump.Wait([]() -> int { Raise(err::kPathNotFound, "gone"); }), RuntimeError);
  try {
    pump.Wait([] { Raise(err::kDiskFull, "full"); });
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kDiskFull);
  }
  int calls = 0;
  for (int i = 0; i < 50; ++i) pump.Wait([&] { ++calls; });
  EXPECT_EQ(calls, 50);
}

TEST(BusyPump, AWaitEndsWithItsWorkNotWithTheInterval) {
  // A Wait that slept until the next pump was due would take an hour for each of these.
  CountingUi ui;
  BusyPump pump(ui, std::chrono::hours(1));
  int sum = 0;
  for (int i = 1; i <= 20; ++i) sum += pump.Wait([i] { return i; });
  EXPECT_EQ(sum, 210);
  EXPECT_EQ(ui.pumps, 0);
}

TEST(BusyPump, AWaitFromInsideThePumpRunsInPlace) {
  CountingUi ui;
  BusyPump pump(ui, milliseconds(0));
  std::thread::id inner;
  ui.during_pump = [&] { pump.Wait([&] { inner = std::this_thread::get_id(); }); };
  pump.Tick();
  EXPECT_EQ(inner, std::this_thread::get_id());
}

// A prefix whose drive C: is a fresh temporary folder, and a pump that pumps at every tick.
class PumpedPortsTest : public testing::SqlitePrefixTest {
 protected:
  CountingUi ui_;
  BusyPump pump_{ui_, milliseconds(0)};
};

// The same work of a role on a larger table (a record loop with edits and deletes, the deletes
// done in one statement at Close, an index made for a search) gives the same file with a pump
// as without; with one it pumps throughout, also inside the one long statement at Close.
TEST_F(PumpedPortsTest, TheEngineDoesTheSameWorkAndPumpsWhileItWorks) {
  std::vector<std::string> results[2];
  for (const bool pumped : {false, true}) {
    const std::string name = pumped ? "pumped.kav" : "plain.kav";
    Sql(name,
        "CREATE TABLE T (ID INTEGER PRIMARY KEY, ParentID LONG, Name TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO T SELECT i, i % 100, 'text ' || i FROM n;");
    SqliteEngine engine(fs_);
    if (pumped) engine.SetBusyPump(&pump_);
    auto db = engine.OpenDatabase("C:\\" + name);
    auto rs = db->OpenRecordset("T");
    rs->FindFirst("ParentID = 6");
    while (!rs->NoMatch()) {
      rs->Edit();
      rs->SetField("Name", Value::Text("six"));
      rs->Update();
      rs->FindNext("ParentID = 6");
    }
    const int before_close = ui_.pumps;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
      if (rs->GetField("ParentID").AsInteger() % 3 != 0) rs->Delete();
    }
    rs->Close();
    const int before_deletes = ui_.pumps;
    db->Close();
    if (pumped) {
      EXPECT_GT(before_close, 100);
      EXPECT_GT(ui_.pumps, before_deletes) << "no pump inside the deletes at Close";
    } else {
      EXPECT_EQ(ui_.pumps, 0);
    }
    EXPECT_FALSE(Exists(name + "-journal"));
    EXPECT_EQ(Rows(name, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    results[pumped] = Rows(name, "SELECT count(*) || ' ' || sum(Name = 'six') FROM T");
    for (const std::string& table : Rows(name, "SELECT name FROM sqlite_master")) {
      results[pumped].push_back(table);
    }
  }
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[0], (std::vector<std::string>{"6800 200", "T"}));
  for (std::thread::id id : ui_.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Searches of a table large enough that its value list is sorted off this thread find the same
// records, in the same order, with a pump as without, and as the table holds them.
TEST_F(PumpedPortsTest, SearchesOfALargeTableFindTheSameRecordsWithAPump) {
  constexpr int kRows = 70000, kParents = 5000;
  Sql("big.kav",
      "CREATE TABLE T (ID INTEGER PRIMARY KEY, ParentID LONG);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(kRows) + ") INSERT INTO T SELECT i, (i * 7919) % " +
          std::to_string(kParents) + " FROM n;");
  const int parents[] = {0, 17, 2500, kParents - 1, kParents};
  std::vector<int64_t> expected;
  for (int parent : parents) {
    for (int64_t id = 1; id <= kRows; ++id) {
      if (id * 7919 % kParents == parent) expected.push_back(id);
    }
    expected.push_back(-1);
  }
  for (const bool pumped : {false, true}) {
    SqliteEngine engine(fs_);
    if (pumped) engine.SetBusyPump(&pump_);
    auto db = engine.OpenDatabase("C:\\big.kav");
    auto rs = db->OpenRecordset("T");
    std::vector<int64_t> found;
    for (int parent : parents) {
      const std::string criterion = "ParentID = " + std::to_string(parent);
      for (rs->FindFirst(criterion); !rs->NoMatch(); rs->FindNext(criterion)) {
        found.push_back(rs->GetField("ID").AsInteger());
      }
      found.push_back(-1);
    }
    EXPECT_EQ(found, expected) << (pumped ? "with a pump" : "without");
  }
  for (std::thread::id id : ui_.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Rolled back (destroyed without Close) with a pump: the file is as it was, no journal stays.
TEST_F(PumpedPortsTest, TheEngineRollsBackWithAPump) {
  Sql("p.kav",
      "CREATE TABLE T (ID INTEGER PRIMARY KEY, Name TEXT); INSERT INTO T VALUES (1, 'a');");
  const std::string before = ReadBytes("p.kav");
  SqliteEngine engine(fs_);
  engine.SetBusyPump(&pump_);
  {
    auto db = engine.OpenDatabase("C:\\p.kav");
    auto rs = db->OpenRecordset("T");
    rs->AddNew();
    rs->SetField("Name", Value::Text("b"));
    rs->Update();
  }
  EXPECT_EQ(ReadBytes("p.kav"), before);
  EXPECT_FALSE(Exists("p.kav-journal"));
  // Errors keep their numbers: a file that is no database.
  std::ofstream(Host("text.kav")) << "not a database";
  try {
    engine.OpenDatabase("C:\\text.kav");
    ADD_FAILURE() << "opened";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kUnrecognisedFormat);
  }
}

// A copy with a pump runs off this thread and gives the same bytes and the same errors.
TEST_F(PumpedPortsTest, TheCopyIsTheSameWithAPump) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  std::ofstream(Host("big.bin"), std::ios::binary) << big;
  ::mkfifo(Host("fifo").c_str(), 0644);
  fs_.SetBusyPump(&pump_);
  fs_.CopyFile("C:\\big.bin", "C:\\copy.bin");
  EXPECT_EQ(ReadBytes("copy.bin"), big);
  // The errors are those of the copy without a pump.
  auto error_of = [&](LinuxFileSystem& fs, const char* source) {
    try {
      fs.CopyFile(source, "C:\\copy2.bin");
    } catch (const RuntimeError& e) {
      return e.number();
    }
    return 0;
  };
  LinuxFileSystem plain(tmp_.path());
  for (const char* source : {"C:\\missing.bin", "C:\\fifo", "C:\\"}) {
    const int expected = error_of(plain, source);
    EXPECT_NE(expected, 0) << source;
    EXPECT_EQ(error_of(fs_, source), expected) << source;
    EXPECT_FALSE(Exists("copy2.bin")) << source;
  }
}

}  // namespace
}  // namespace kav
