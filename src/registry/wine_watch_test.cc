#include "registry/wine_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fixtures/temp_prefix.h"
#include "registry/file_registry_store.h"
#include "runtime/busy_pump.h"
#include "runtime/error.h"
#include "runtime/user_interface.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

// A /proc of its own: processes with a name, a working folder, a start time and the program
// they run (by default /usr/lib/wine/<name>; "" for none, as a kernel thread).
class FakeProc {
 public:
  explicit FakeProc(std::string root) : root_(std::move(root)) { fs::create_directories(root_); }
  void Add(int pid, const std::string& name, const std::string& cwd, unsigned long long start,
           std::optional<std::string> exe = std::nullopt) {
    const std::string dir = root_ + "/" + std::to_string(pid);
    fs::create_directories(dir);
    std::ofstream(dir + "/comm") << name << "\n";
    const std::string program = exe.value_or("/usr/lib/wine/" + name);
    if (!program.empty()) fs::create_symlink(program, dir + "/exe");
    fs::create_directory_symlink(cwd, dir + "/cwd");
    // Field 22 is the start; the name in parentheses may hold blanks.
    std::ofstream(dir + "/stat") << pid << " (" << name
                                 << " x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << start
                                 << " 0 0\n";
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

struct Scene {
  Scene() {
    fs::create_directories(prefix);
    server_folder = tmp.path() + "/elsewhere/" + *ServerFolderNameOf(prefix);
    fs::create_directories(server_folder);
  }
  WineWatch Watch() {
    return WineWatch(
        prefix, WineServerPlaces{{tmp.path() + "/t"}, ::getuid()},
        [](const WineCheck& check) {
          return check.running ? "running " + std::to_string(check.running->pid)
                               : "undecided: " + check.undecided;
        },
        proc.root());
  }
  testing::TempDir tmp;
  std::string prefix = tmp.path() + "/prefix";
  std::string server_folder;
  FakeProc proc{tmp.path() + "/proc"};
};

HiveChange Change(const char* key) {
  HiveChange change;
  change.key = key;
  change.values = {{"Path", "C:\\P"}};
  return change;
}

// Before a rewrite: a wineserver of the prefix (any TMPDIR), or one that cannot be told,
// refuses it; a process of another name or another prefix does not.
TEST(WineWatch, RefusesARewriteWhileAWineserverOfThePrefixRuns) {
  struct Case {
    const char* what;
    const char* name;
    std::optional<std::string> exe;  // nullopt: /usr/lib/wine/<name>
    bool of_prefix;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"a wineserver of the prefix", "wineserver64", std::nullopt, true, "running 41"},
      {"a wineserver that renamed itself", "srv", "/opt/wine/bin/wineserver", true, "running 41"},
      {"a wineserver of another prefix", "wineserver", std::nullopt, false, nullptr},
      {"another program in the folder", "bash", std::nullopt, true, nullptr},
      {"a program named so that runs another", "wineserver", "/usr/bin/bash", true, nullptr},
      {"a kernel thread of that name", "wineserver", "", true, nullptr},
  };
  for (const Case& c : cases) {
    Scene s;
    s.proc.Add(41, c.name, c.of_prefix ? s.server_folder : s.tmp.path(), 5, c.exe);
    WineWatch watch = s.Watch();
    if (c.refusal == nullptr) {
      EXPECT_NO_THROW(watch.Before()) << c.what;
      watch.Abandon();
      continue;
    }
    try {
      watch.Before();
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), err::kPathFileAccess) << c.what;
      EXPECT_EQ(e.description(), c.refusal) << c.what;
    }
  }
  Scene s;
  WineWatch unreadable(
      s.prefix, WineServerPlaces{{s.tmp.path() + "/t"}, ::getuid()},
      [](const WineCheck& check) { return check.undecided; }, s.tmp.path() + "/no-proc");
  EXPECT_THROW(unreadable.Before(), RuntimeError);
}

// After rewrites: a wineserver that started before a rewrite was in place puts it at risk, one
// that started later loaded it.
TEST(WineWatch, NamesTheRewritesAWineThatStartedMeanwhileMayMiss) {
  Scene s;
  WineWatch watch = s.Watch();
  watch.Before();
  watch.After(Change("Software\\A"));
  EXPECT_TRUE(watch.AtRisk().empty());
  const unsigned long long between = BootTicksNow() + 1;
  ::usleep(30000);  // more than a tick of the clock /proc counts in
  watch.Before();
  watch.After(Change("Software\\B"));
  s.proc.Add(77, "wineserver64", s.server_folder, between);
  std::vector<ChangeAtRisk> risks = watch.AtRisk();
  ASSERT_EQ(risks.size(), 1u);
  EXPECT_EQ(risks[0].change.key, "Software\\B");
  EXPECT_EQ(risks[0].change.values,
            (std::vector<std::pair<std::string, std::string>>{{"Path", "C:\\P"}}));
  EXPECT_EQ(risks[0].pid, 77);
  // Asked again, the same once.
  EXPECT_EQ(watch.AtRisk().size(), 1u);
  // And no rewrite while it runs.
  EXPECT_THROW(watch.Before(), RuntimeError);
}

// One rewrite of several keys: a wineserver that started before it was in place puts every one
// of its changes at risk, in the order written.
TEST(WineWatch, PutsEveryKeyOfOneRewriteAtRisk) {
  Scene s;
  WineWatch watch = s.Watch();
  const unsigned long long before = BootTicksNow();
  watch.Before();
  std::vector<HiveChange> changes;
  changes.push_back(Change("Software\\C"));
  changes.push_back(Change("Software\\S"));
  watch.After(std::move(changes));
  EXPECT_TRUE(watch.AtRisk().empty());
  s.proc.Add(78, "wineserver", s.server_folder, before);
  std::vector<ChangeAtRisk> risks = watch.AtRisk();
  ASSERT_EQ(risks.size(), 2u);
  EXPECT_EQ(risks[0].change.key, "Software\\C");
  EXPECT_EQ(risks[1].change.key, "Software\\S");
  for (const ChangeAtRisk& risk : risks) EXPECT_EQ(risk.pid, 78) << risk.change.key;
}

class SilentUi : public UserInterface {
 public:
  Answer MessageBox(std::string_view, Buttons, std::string_view) override { return Answer::kOk; }
  void PumpMessages() override {}
};

// A store's watched rewrite runs the same with a busy pump (the watch then looks on the pump's
// worker): refused while a wineserver of the prefix runs, the file untouched; written and noted
// once it is gone.
TEST(WineWatch, AStoreWithABusyPumpIsWatchedTheSame) {
  for (const bool pumped : {false, true}) {
    Scene s;
    SilentUi ui;
    BusyPump pump(ui, std::chrono::milliseconds(0));
    FileRegistryStore store(s.prefix);
    if (pumped) store.set_busy_pump(&pump);
    WineWatch watch = s.Watch();
    store.set_wine_watch(&watch);
    store.Write(Hive::kLocalMachine, "Software\\A", "Path", "C:\\Old");
    const std::string hive = s.prefix + "/system.reg";
    std::ifstream in(hive);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    s.proc.Add(41, "wineserver64", s.server_folder, 5);
    try {
      store.Write(Hive::kLocalMachine, "Software\\A", "Path", "C:\\New");
      ADD_FAILURE() << "not refused, pumped " << pumped;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), err::kPathFileAccess);
      EXPECT_EQ(e.description(), "running 41");
    }
    std::ifstream again(hive);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
    EXPECT_EQ(store.Read(Hive::kLocalMachine, "Software\\A", "Path"), "C:\\Old");
    fs::remove_all(s.proc.root() + "/41");
    store.Write(Hive::kLocalMachine, "Software\\A", "Path", "C:\\New");
    EXPECT_EQ(store.Read(Hive::kLocalMachine, "Software\\A", "Path"), "C:\\New");
    EXPECT_TRUE(watch.AtRisk().empty());
    store.set_wine_watch(nullptr);
  }
}

}  // namespace
}  // namespace kav
