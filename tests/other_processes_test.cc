// Other processes at work on the machine while kavconvert runs, with the real executable and a
// real wineserver: a Wine that starts during a conversion, a Wine of another TMPDIR. Every
// wineserver a test starts is stopped by the test (WineServers). Skipped where Wine's server is
// not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/conversion_fixture.h"
#include "fixtures/other_connection.h"
#include "fixtures/run_kavconvert.h"
#include "fixtures/temp_prefix.h"
#include "fixtures/wine_servers.h"
#include "registry/file_registry_store.h"
#include "registry/product_tools.h"
#include "registry/wine_server.h"

extern char** environ;

namespace kav {
namespace {

using testing::KavconvertOutcome;
using testing::ShellQuote;
using testing::SlurpHostFile;
using testing::TempDir;
using testing::TestDrives;
using testing::WineServers;
using testing::WineServerTool;

// A prefix with the studio and a single project "Anlage" of `texts` index texts, so that a
// conversion of it takes a while.
class LongConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SingleProjectOptions options{
        .name = "Anlage", .folder = "C:\\Projekte\\Anlage", .group = true, .database = {}};
    options.database.texts = kTexts;
    options.database.groups = 50000;
    testing::WriteSingleProject(drives_, options);
    FileRegistryStore registry(drives_.prefix());
    registry.Write(Hive::kLocalMachine, kStudioKey, "Path", "C:\\Kavorin");
    registry.Write(Hive::kLocalMachine, std::string(kProjectsKey) + "\\Anlage", "Path",
                   "C:\\Projekte\\Anlage");
    testing::VbProjectBuilder files(drives_);
    for (const char* name : {"%ProjectName%.vbp", "CFormulas.cls"}) {
      files.Write(std::string("C:\\Kavorin\\Templates\\Projects\\Server2\\") + name, "x\r\n");
    }
  }

  std::string Prefix() const { return drives_.prefix(); }
  std::string SystemReg() const { return SlurpHostFile(Prefix() + "/system.reg"); }
  static bool Registered(const std::string& hive, const std::string& name) {
    return hive.find("[Software\\\\Brelmark\\\\Kavorin\\\\4.0\\\\Projects\\\\" + name + "]") !=
           std::string::npos;
  }

  // Starts the conversion of Anlage into C:\Projekte\S and C:\Projekte\C, TMPDIR unset.
  void StartConversion() {
    const std::string command =
        "env -u TMPDIR " + std::string(KAV_BINARY_DIR) + "/src/app/kavconvert --prefix " +
        ShellQuote(Prefix()) +
        " convert Anlage --server-name S --server-path 'C:\\Projekte\\S' --client-name C"
        " --client-path 'C:\\Projekte\\C' --yes </dev/null >" +
        tmp_.path() + "/out 2>" + tmp_.path() + "/err";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    ASSERT_EQ(
        ::posix_spawn(&child_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  // Waits until `ready` holds or the conversion ended; false when it ended first.
  template <typename Ready>
  bool WaitFor(Ready ready) {
    while (!ready()) {
      int status;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        child_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  KavconvertOutcome Finish() {
    if (child_ > 0) {
      int status;
      ::waitpid(child_, &status, 0);
      ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      child_ = -1;
    }
    return {ended_, SlurpHostFile(tmp_.path() + "/out"), SlurpHostFile(tmp_.path() + "/err")};
  }
  void TearDown() override { Finish(); }

  static constexpr int kTexts = 400000;
  TestDrives drives_;
  TempDir tmp_;
  pid_t child_ = -1;
  int ended_ = -1;
};

// A Wine started while the client's database (the first one) is worked on is seen before the
// registry is written: nothing is registered, the run says that Wine runs, and exits 1.
TEST_F(LongConversion, WineStartedBeforeTheFirstRegistrationRefusesIt) {
  if (WineServerTool().empty()) GTEST_SKIP() << "Wine's server is not installed";
  WineServers wine(Prefix());
  StartConversion();
  const std::string client_db = drives_.Host("C:\\Projekte\\C\\C.kav");
  struct stat st;
  ASSERT_TRUE(WaitFor([&] { return ::stat(client_db.c_str(), &st) == 0; }))
      << "the conversion ended before its client database was written: " << Finish().err;
  ASSERT_EQ(wine.StartPersistent(""), 0);
  KavconvertOutcome o = Finish();
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("Wine läuft für das Präfix"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("wineserver -k"), std::string::npos) << o.err;
  wine.Stop("");
  const std::string hive = SystemReg();
  EXPECT_FALSE(Registered(hive, "S"));
  EXPECT_FALSE(Registered(hive, "C"));
}

// Both projects are registered in one rewrite, once both are built: a Wine started after the
// client's database (the first) is committed, while the server's is worked on, is seen before
// that rewrite, which it refuses whole. The studio knows neither project, nothing of the
// registry is at risk, and the run exits 1.
TEST_F(LongConversion, WineStartedWhileTheSecondProjectIsBuiltRefusesBothRegistrations) {
  if (WineServerTool().empty()) GTEST_SKIP() << "Wine's server is not installed";
  WineServers wine(Prefix());
  StartConversion();
  const std::string server_db = drives_.Host("C:\\Projekte\\S\\S.kav");
  struct stat st;
  ASSERT_TRUE(WaitFor([&] { return ::stat(server_db.c_str(), &st) == 0; }))
      << "the conversion ended before its server database was written: " << Finish().err;
  ASSERT_EQ(wine.StartPersistent(""), 0);
  KavconvertOutcome o = Finish();
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(o.err.find("Wine läuft für das Präfix"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("wine reg add"), std::string::npos) << o.err;
  wine.Stop("");
  const std::string hive = SystemReg();
  EXPECT_FALSE(Registered(hive, "C")) << "the client was registered before the server was built";
  EXPECT_FALSE(Registered(hive, "S"));
}

// While one conversion runs, another whose target lies inside or above one of its targets is
// refused at once with the message of a held folder, and makes no folder of either role; the
// first one ends as it would alone.
TEST_F(LongConversion, ANestedTargetOfAnotherRunningConversionIsRefused) {
  StartConversion();
  const std::string client_db = drives_.Host("C:\\Projekte\\C\\C.kav");
  struct stat st;
  ASSERT_TRUE(WaitFor([&] { return ::stat(client_db.c_str(), &st) == 0; }))
      << "the conversion ended before its client database was written: " << Finish().err;
  struct Tried {
    const char* server;
    const char* client;
    const char* held;  // the folder the refusal names
    std::vector<const char*> not_made;
  };
  const Tried tried[] = {
      {"C:\\Projekte\\C\\Lib", "C:\\Projekte\\C2", "C:\\Projekte\\C\\Lib", {"C:\\Projekte\\C2"}},
      {"C:\\Projekte\\S2", "C:\\Projekte", "C:\\Projekte", {"C:\\Projekte\\S2"}},
      {"C:\\Projekte\\C\\Neu\\S2",
       "C:\\Projekte\\C2",
       "C:\\Projekte\\C\\Neu\\S2",
       {"C:\\Projekte\\C\\Neu", "C:\\Projekte\\C2"}},
      {"C:\\Projekte\\Neu\\S2",
       "C:\\Projekte\\C\\Neu\\C2",
       "C:\\Projekte\\C\\Neu\\C2",
       {"C:\\Projekte\\Neu", "C:\\Projekte\\C\\Neu"}},
  };
  for (const Tried& t : tried) {
    KavconvertOutcome b = testing::RunKavconvert(
        tmp_,
        "--prefix " + ShellQuote(Prefix()) + " convert Anlage --server-name S2 --server-path " +
            ShellQuote(t.server) + " --client-name C2 --client-path " + ShellQuote(t.client) +
            " --yes",
        "env -u TMPDIR ");
    EXPECT_EQ(b.exit_code, 1) << t.server << " " << t.client << ": " << b.err;
    EXPECT_NE(b.err.find("In das Verzeichnis '" + std::string(t.held) +
                         "' schreibt gerade eine andere Konvertierung"),
              std::string::npos)
        << b.err;
    for (const char* folder : t.not_made) {
      EXPECT_NE(::stat(drives_.Host(folder).c_str(), &st), 0) << folder << " was made";
    }
  }
  KavconvertOutcome a = Finish();
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.out, "C:S\n");
  const std::string hive = SystemReg();
  EXPECT_TRUE(Registered(hive, "S"));
  EXPECT_TRUE(Registered(hive, "C"));
  EXPECT_FALSE(Registered(hive, "S2"));
  EXPECT_FALSE(Registered(hive, "C2"));
  EXPECT_NE(SlurpHostFile(drives_.Host("C:\\Projekte\\C\\Lib\\Lib.vbp")).find("Lib"),
            std::string::npos);
}

// The server database of an earlier run, open in the log mode in another program that has
// written to it: a second conversion into that folder is refused before anything is written,
// and the database, its log and its index keep every byte.
TEST_F(LongConversion, ATargetDatabaseInUseIsNotTouched) {
  StartConversion();
  KavconvertOutcome first = Finish();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string database = drives_.Host("C:\\Projekte\\S\\S.kav");
  testing::OtherConnection studio(
      database,
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE Work(x);"
      " INSERT INTO Work VALUES('unsaved');");
  ASSERT_TRUE(studio.open());
  const std::string files[] = {database, database + "-wal", database + "-shm"};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(SlurpHostFile(file));
  ASSERT_FALSE(before[1].empty()) << "nothing in the log";
  const std::string hive = SystemReg();

  StartConversion();
  KavconvertOutcome second = Finish();
  EXPECT_EQ(second.exit_code, 1) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("Die Projektdatenbank 'C:\\Projekte\\S\\S.kav' ist von einem "
                            "anderen Programm geöffnet; das Verzeichnis 'C:\\Projekte\\S'"),
            std::string::npos)
      << second.err;
  for (size_t i = 0; i < std::size(files); ++i) {
    EXPECT_EQ(SlurpHostFile(files[i]), before[i]) << files[i];
  }
  EXPECT_EQ(SystemReg(), hive);
}

// A wineserver of the prefix whose server folder lies under another TMPDIR is found through its
// process, and nothing is converted.
TEST(OtherTmpdir, AWineOfAnotherTemporaryFolderIsFound) {
  if (WineServerTool().empty()) GTEST_SKIP() << "Wine's server is not installed";
  TempDir tmp;
  TempDir other_tmp;
  const std::string prefix = tmp.path() + "/p";
  ASSERT_EQ(::mkdir(prefix.c_str(), 0755), 0);
  {
    WineServers wine(prefix);
    ASSERT_EQ(wine.StartPersistent(other_tmp.path()), 0);
    KavconvertOutcome o =
        testing::RunKavconvert(tmp, "--prefix " + ShellQuote(prefix) + " list", "env -u TMPDIR ");
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_NE(o.err.find("Wine läuft für das Präfix"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("(wineserver: Prozess "), std::string::npos) << o.err;
  }
  // Stopped: the same command runs.
  KavconvertOutcome o =
      testing::RunKavconvert(tmp, "--prefix " + ShellQuote(prefix) + " list", "env -u TMPDIR ");
  EXPECT_EQ(o.exit_code, 0) << o.err;
}

// While the converter holds the server lock, a wineserver of the prefix cannot start: it ends
// with status 2 (what Wine's loader waits on and retries); once the lock is let go it starts,
// and the lock is then seen held by it.
TEST(WineServerGateOnWine, AServerDoesNotStartWhileTheGateIsHeld) {
  if (WineServerTool().empty()) GTEST_SKIP() << "Wine's server is not installed";
  TempDir tmp;
  const std::string prefix = tmp.path() + "/p";
  ASSERT_EQ(::mkdir(prefix.c_str(), 0755), 0);
  WineServers wine(prefix);
  // Wine's server folder of this TMPDIR, made once by a server that started and ended.
  WineServerPlaces places{{tmp.path()}, ::getuid()};
  ASSERT_EQ(wine.StartPersistent(tmp.path()), 0);
  wine.Stop(tmp.path());
  {
    WineServerGate gate(prefix, places);
    ASSERT_FALSE(gate.running());
    ASSERT_FALSE(gate.held().empty()) << "no lock file to hold";
    EXPECT_EQ(wine.StartPersistent(tmp.path()), 2);
    EXPECT_FALSE(CheckForWine(prefix, places).running);
  }
  EXPECT_EQ(wine.StartPersistent(tmp.path()), 0);
  WineServerGate gate(prefix, places);
  ASSERT_TRUE(gate.running());
  EXPECT_NE(gate.running()->pid, 0);
  EXPECT_TRUE(gate.held().empty());
}

}  // namespace
}  // namespace kav
