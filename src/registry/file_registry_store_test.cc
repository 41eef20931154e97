/*
 * Runs FileRegistryStore against real files in a temporary prefix folder and checks both what the
 * store returns and what it leaves on disk. Small helpers write a hive as another process would,
 * read it back raw, list the folder and turn a raised error into comparable text. A manual clock
 * fixes the times of changed keys, so whole files can be compared. The cases move from plain reads
 * and writes through competing writers, refused files and failed writes to the kept hive, whose
 * use shows in parse_count. Where a test must know what reached the disk, it reads the file itself
 * or opens a second store, because the first may answer from memory.
 */
#include "registry/file_registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "fixtures/fakes.h"
#include "fixtures/temp_prefix.h"
#include "runtime/busy_pump.h"
#include "runtime/error.h"
#include "runtime/user_interface.h"

namespace kav {
namespace {

using std::chrono::system_clock;

// The key holds single backslashes at run time, while the hive text below doubles them; both name
// the same key, so kKey finds the first section of kWineFile.
constexpr std::string_view kKey = "Software\\Brelmark\\Kavorin\\4.0";

// A system.reg as Wine leaves it, with values the converter never touches.
constexpr std::string_view kWineFile = R"reg(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Brelmark\\Kavorin\\4.0] 1700000000
#time=1da1747c66d0000
"LCID"=dword:00000407
"Templates"=str(2):"%ProgramFiles%\\Brelmark\\Templates"

[System\\ControlSet001\\Control\\TimeZoneInformation] 1700000000
#time=1da1747c66d0000
"StandardName"="W. Europe Standard Time"
"TZI"=hex:c4,ff,ff,ff,00,00,00,00,c4,ff,ff,ff,00,00,0a,00,00,00,05,00,03,00,00,\
  00,00,00,00,00,00,00,03,00,00,00,05,00,02,00,00,00,00,00,00,00

[System\\CurrentControlSet] 1700000000
#time=1da1747c66d0000
#link
"SymbolicLinkValue"=hex(6):5c,00
)reg";

// A file that cannot be opened gives an empty string, so a missing file and an empty one look
// alike here; tests that care about the difference list the folder with Entries.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates and writes in place, so an existing file keeps its inode, unlike a write by the store.
// The stream is a temporary: it is closed at the end of the statement, and the bytes are there for
// the next read.
void WriteHost(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// readdir gives names in no fixed order, hence the sort. It goes by byte value: ".registry.lock"
// comes before the letters and the "~kav-" names after them, which is the order the expected lists
// must follow. A folder that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "<number> <description>" of the run-time error `f` raises.
std::string Failure(const std::function<void()>& f) {
  // Only a RuntimeError becomes text; any other exception passes through and fails the test. When
  // nothing is raised, the fixed text returned at the end makes the comparison fail readably.
  try {
    f();
  } catch (const RuntimeError& e) {
    return std::to_string(e.number()) + " " + e.description();
  }
  return "(no error)";
}

// GoogleTest builds a new fixture for every test, so each starts with a folder, a clock and a
// store of its own. The order of the members matters: the store takes the folder's path and keeps
// a reference to the clock, so it must be made after both and destroyed before them.
class FileRegistryStoreTest : public ::testing::Test {
 protected:
  std::string SystemReg() const { return dir_.path() + "/system.reg"; }

  testing::TempDir dir_;
  testing::ManualClock clock_{system_clock::from_time_t(1704164645)};
  FileRegistryStore store_{dir_.path(), clock_};
};

TEST_F(FileRegistryStoreTest, MissingFilesAreEmptyHives) {
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, kKey, "Path"), std::nullopt);
  EXPECT_EQ(store_.Read(Hive::kCurrentUser, kKey, "DefaultProjectsPath"), std::nullopt);
  EXPECT_TRUE(Entries(dir_.path()).empty());
  // Even a deletion that finds nothing takes the lock, and that creates .registry.lock. The change
  // then returns false, so ModifyKeys puts the hive back and writes no system.reg. The reads above
  // take no file lock and so left the folder empty.
  store_.DeleteKey(Hive::kLocalMachine, kKey);
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{".registry.lock"});
}

TEST_F(FileRegistryStoreTest, WritesEachHiveToItsFileAsWineDoes) {
  struct Case {
    Hive hive;
    std::string file, root;
  } cases[] = {
      {Hive::kLocalMachine, "system.reg", "REGISTRY\\\\Machine"},
      {Hive::kCurrentUser, "user.reg", "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000"},
  };
  for (const Case& c : cases) {
    store_.Write(c.hive, kKey, "Path", "C:\\Kavorin");
    // The value was written as "Path" and is asked for as "path": names match whatever their case,
    // while the file keeps the spelling that was written.
    EXPECT_EQ(store_.Read(c.hive, kKey, "path"), "C:\\Kavorin") << c.file;
    // Both stamps come from the manual clock. The section line carries its Unix seconds,
    // 1704164645; "#time" is the same moment in hexadecimal 100 ns units since 1601: (1704164645 +
    // 11644473600) * 10^7 = 133486382450000000 = 0x1da3d285848c080.
    EXPECT_EQ(ReadHost(dir_.path() + "/" + c.file),
              "WINE REGISTRY Version 2\n;; All keys relative to " + c.root +
                  "\n\n#arch=win64\n\n"
                  "[Software\\\\Brelmark\\\\Kavorin\\\\4.0] 1704164645\n"
                  "#time=1da3d285848c080\n"
                  "\"Path\"=\"C:\\\\Kavorin\"\n")
        << c.file;
  }
}

TEST_F(FileRegistryStoreTest, ReadsDwordsAndExpandableStringsAsText) {
  WriteHost(SystemReg(), kWineFile);
  // The file holds dword:00000407 and the text is its decimal form: 0x407 = 4 * 256 + 7 = 1031.
  // The expandable string below comes back with %ProgramFiles% still in it.
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, kKey, "LCID"), "1031");
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, kKey, "templates"),
            "%ProgramFiles%\\Brelmark\\Templates");
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, kKey, "Path"), std::nullopt);
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, "Software\\Nothing", "Path"), std::nullopt);
}

TEST_F(FileRegistryStoreTest, WritingKeepsEverythingElseOfAWineFile) {
  WriteHost(SystemReg(), kWineFile);
  // LCID is a dword in the file and is replaced by a string here; the read further down must give
  // the new text.
  store_.Write(Hive::kLocalMachine, kKey, "LCID", "1033");
  store_.Write(Hive::kLocalMachine, "Software\\Brelmark\\Kavorin\\4.0\\Projects\\Demo", "Path",
               "C:\\Projects\\Demo");

  std::string file = ReadHost(SystemReg());
  // Everything from the blank line before the first System key to the end of the file, including
  // the hex value continued over two lines and the "#link" key. It is searched for as one run, so
  // a new key placed among these sections would fail the test as surely as a changed byte.
  std::string untouched(kWineFile.substr(kWineFile.find("\n[System")));
  EXPECT_NE(file.find(untouched), std::string::npos) << file;
  EXPECT_NE(file.find("\"Templates\"=str(2):\"%ProgramFiles%\\\\Brelmark\\\\Templates\"\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, kKey, "LCID"), "1033");
  EXPECT_EQ(
      store_.Read(Hive::kLocalMachine, "Software\\Brelmark\\Kavorin\\4.0\\Projects\\Demo", "Path"),
      "C:\\Projects\\Demo");
}

TEST_F(FileRegistryStoreTest, TwoStoresOneAfterAnotherKeepBothValues) {
  FileRegistryStore other(dir_.path());
  store_.Write(Hive::kLocalMachine, "Software\\P\\Client", "Path", "C:\\Client");
  other.Write(Hive::kLocalMachine, "Software\\P\\Server", "Path", "C:\\Server");
  // store_ still keeps the hive from its own first write, without the Server key. The other store
  // has since replaced the file, so Current sees a different inode and parses again under the lock
  // before the change is made; writing from the kept hive would drop the Server key.
  store_.Write(Hive::kLocalMachine, "Software\\P\\Client", "ProjectType", "Client");
  EXPECT_EQ(other.Read(Hive::kLocalMachine, "Software\\P\\Client", "Path"), "C:\\Client");
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, "Software\\P\\Server", "Path"), "C:\\Server");
  EXPECT_EQ(other.Read(Hive::kLocalMachine, "Software\\P\\Client", "ProjectType"), "Client");
}

TEST_F(FileRegistryStoreTest, WritersAtTheSameTimeLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValues = 12;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      // Each thread has its own store, so mutex_ is not shared and the file lock alone keeps the
      // writers apart. That works within one process because flock belongs to the open file, and
      // each RegistryLock opens the lock file anew.
      FileRegistryStore mine(dir_.path());
      for (int i = 0; i < kValues; ++i) {
        mine.Write(Hive::kLocalMachine, kKey, "W" + std::to_string(w) + "-" + std::to_string(i),
                   std::to_string(i));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  WineRegistry hive = store_.Load(Hive::kLocalMachine);
  ASSERT_NE(hive.FindKey(kKey), nullptr);
  // 4 writers times 12 values under distinct names make 48. A writer that started from an outdated
  // hive would overwrite another's value and leave fewer.
  EXPECT_EQ(hive.FindKey(kKey)->values.size(), static_cast<size_t>(kWriters * kValues));
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{".registry.lock", "system.reg"}));
}

TEST_F(FileRegistryStoreTest, AMalformedFileIsReportedAndNeverRewritten) {
  std::string bad = "WINE REGISTRY Version 2\n[Software\\\\A] 1\n\"Path\"=\"C:\\\\x\n";
  WriteHost(SystemReg(), bad);
  std::string message = "75 " + SystemReg() + ":3: unterminated string";
  EXPECT_EQ(Failure([&] { store_.Read(Hive::kLocalMachine, "Software\\A", "Path"); }), message);
  EXPECT_EQ(Failure([&] { store_.Write(Hive::kLocalMachine, "Software\\A", "Path", "y"); }),
            message);
  // The two changes fail with the same message as the read because ModifyKeys parses the hive
  // before it calls the change. The lock is taken earlier still, so the lock file exists
  // afterwards although nothing was written.
  EXPECT_EQ(Failure([&] { store_.DeleteKey(Hive::kLocalMachine, "Software\\A"); }), message);
  EXPECT_EQ(ReadHost(SystemReg()), bad);
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{".registry.lock", "system.reg"}));
  // The other hive is a file of its own and still works.
  store_.Write(Hive::kCurrentUser, "Software\\A", "Path", "y");
  EXPECT_EQ(store_.Read(Hive::kCurrentUser, "Software\\A", "Path"), "y");
}

// A hive that is no file would hang the read (a FIFO) or never end (a device): each is refused
// with its message before a byte is read, and stays as it was.
TEST_F(FileRegistryStoreTest, AHiveThatIsNoRegularFileIsRefused) {
  const std::string kind = "75 Registry file is not a regular file: " + SystemReg();
  const std::string size = "75 Registry file is larger than 256 MB: " + SystemReg();
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const std::string& message;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, kind},
      {"a link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, kind},
      {"/dev/null itself",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); }, kind},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, kind},
      {"a sparse file of 300 MB",
       [](const std::string& p) {
         WriteHost(p, "");
         // Extends the empty file without filling it, so the case costs hardly any disk space. 300
         // << 20 is 314572800 bytes, above the limit of 256 << 20 = 268435456.
         ASSERT_EQ(::truncate(p.c_str(), off_t{300} << 20), 0);
       },
       size},
  };
  // The previous case's hive has to go first: unlink removes everything here but a folder, and
  // rmdir removes the folder. Whichever of the two does not apply just fails, and its result is
  // ignored.
  for (const Case& c : cases) {
    ::unlink(SystemReg().c_str());
    ::rmdir(SystemReg().c_str());
    // An ASSERT that fails inside `make` returns from the lambda only; the lstat below then ends
    // the test if nothing was made.
    c.make(SystemReg());
    struct stat before {};
    // lstat looks at the link itself, so a link that had been replaced by a regular file would
    // show as another inode below.
    ASSERT_EQ(::lstat(SystemReg().c_str(), &before), 0) << c.what;
    EXPECT_EQ(Failure([&] { store_.Read(Hive::kLocalMachine, kKey, "Path"); }), c.message)
        << c.what;
    // The write is refused by the same check as the read: ModifyKeys calls Current first, which
    // looks at the file's type and size before it opens it.
    EXPECT_EQ(Failure([&] { store_.Write(Hive::kLocalMachine, kKey, "Path", "C:\\x"); }), c.message)
        << c.what;
    struct stat after {};
    ASSERT_EQ(::lstat(SystemReg().c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_size, before.st_size) << c.what;
  }
  ::unlink(SystemReg().c_str());
}

TEST_F(FileRegistryStoreTest, AFailedWriteLeavesTheFileAsItWas) {
  struct Breakage {
    std::string name;
    std::function<bool()> apply;  // false: this breakage cannot be made here
    std::function<void()> undo;
    std::string message;
  };
  rlimit saved_limit{};
  Breakage cases[] = {
      {"file size limit",
       [&] {
         // The new file outgrows the limit, as on a full disk; SIGXFSZ would end the test.
         std::signal(SIGXFSZ, SIG_IGN);
         getrlimit(RLIMIT_FSIZE, &saved_limit);
         rlimit small = saved_limit;
         // Only the soft limit is lowered; the hard limit stays, so `undo` may raise it again
         // without privileges. 64 bytes is less than kWineFile alone, so writing the new file must
         // fail with EFBIG, the "File too large" of the message.
         small.rlim_cur = 64;
         return setrlimit(RLIMIT_FSIZE, &small) == 0;
       },
       [&] {
         setrlimit(RLIMIT_FSIZE, &saved_limit);
         std::signal(SIGXFSZ, SIG_DFL);
       },
       "75 Path/File access error: " + SystemReg() + " (File too large)"},
      {"read-only prefix folder",
       [&] { return geteuid() != 0 && chmod(dir_.path().c_str(), 0555) == 0; },
       [&] { chmod(dir_.path().c_str(), 0755); }, "70 Permission denied: " + SystemReg()},
  };
  WriteHost(SystemReg(), kWineFile);
  // The lock file must exist before the folder becomes read-only. Otherwise creating it would fail
  // with EACCES and the read-only retry with ENOENT, and the error would be 76 for the prefix
  // instead of 70 for system.reg.
  store_.Write(Hive::kLocalMachine, kKey, "Path", "C:\\Old");  // makes the lock file too
  std::string before = ReadHost(SystemReg());
  for (const Breakage& b : cases) {
    if (!b.apply()) {
      // `undo` runs here too, because `apply` may have done half its work: the first one ignores
      // SIGXFSZ before it tries to set the limit.
      b.undo();
      continue;  // root writes into a read-only folder all the same
    }
    std::string message = Failure([&] {
      store_.Write(Hive::kLocalMachine, kKey, "Path", "C:\\New" + std::string(200, 'x'));
    });
    // Undone before the checks, since the size limit holds for the whole process and would also
    // hit test output that goes to a file.
    b.undo();
    EXPECT_EQ(message, b.message) << b.name;
    EXPECT_EQ(ReadHost(SystemReg()), before) << b.name;
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{".registry.lock", "system.reg"}))
        << b.name;
  }
}

// A message box never shown; the pumps are counted with the thread they ran on.
class PumpCountingUi : public UserInterface {
 public:
  Answer MessageBox(std::string_view, Buttons, std::string_view) override { return Answer::kOk; }
  // Notes the calling thread on each pump, so that the test can tell the caller's thread from the
  // worker's.
  void PumpMessages() override { threads.push_back(std::this_thread::get_id()); }
  std::vector<std::thread::id> threads;
};

// With a busy pump the rewrites run on its worker: the files, the errors and the file left after
// a failed write are those of a store without one, and the pumps stay on this thread.
TEST_F(FileRegistryStoreTest, WritesTheSameWithABusyPump) {
  PumpCountingUi ui;
  BusyPump pump(ui, std::chrono::milliseconds(0));
  testing::TempDir pumped_dir;
  // Shares clock_ with store_, so both stores stamp changed keys with the same time and their
  // files can be compared byte for byte. The interface and the pump are declared earlier because
  // the store keeps a bare pointer to the pump, which must outlive its writes.
  FileRegistryStore pumped(pumped_dir.path(), clock_);
  pumped.set_busy_pump(&pump);
  const std::string pumped_reg = pumped_dir.path() + "/system.reg";
  WriteHost(SystemReg(), kWineFile);
  WriteHost(pumped_reg, kWineFile);
  const RegistryString values[] = {{"Path", "C:\\Kavorin"}, {"ProjectType", "Server"}};
  for (FileRegistryStore* store : {&store_, &pumped}) {
    store->WriteValues(Hive::kLocalMachine, kKey, values);
    store->Write(Hive::kCurrentUser, kKey, "DefaultProjectsPath", "C:\\Projects");
    store->DeleteKey(Hive::kLocalMachine, "System\\CurrentControlSet");
  }
  EXPECT_EQ(ReadHost(pumped_reg), ReadHost(SystemReg()));
  EXPECT_EQ(ReadHost(pumped_dir.path() + "/user.reg"), ReadHost(dir_.path() + "/user.reg"));
  EXPECT_EQ(pumped.Read(Hive::kLocalMachine, kKey, "ProjectType"), "Server");

  // A write the file size limit stops, as on a full disk; SIGXFSZ would end the test.
  const std::string before = ReadHost(pumped_reg);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 64;
  std::string messages[2];
  if (setrlimit(RLIMIT_FSIZE, &small) == 0) {
    int i = 0;
    for (FileRegistryStore* store : {&store_, &pumped}) {
      // For the pumped store the error arises on the worker, yet Failure catches it on this
      // thread, so the pump has to hand it over to the caller of Write.
      messages[i++] = Failure([&] {
        store->Write(Hive::kLocalMachine, kKey, "Path", "C:\\New" + std::string(200, 'x'));
      });
    }
    setrlimit(RLIMIT_FSIZE, &saved);
  }
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(messages[1], "75 Path/File access error: " + pumped_reg + " (File too large)");
  EXPECT_EQ(messages[0], "75 Path/File access error: " + SystemReg() + " (File too large)");
  EXPECT_EQ(ReadHost(pumped_reg), before);
  EXPECT_EQ(Entries(pumped_dir.path()),
            (std::vector<std::string>{".registry.lock", "system.reg", "user.reg"}));
  // Checks where the pumps ran, not how many there were.
  for (std::thread::id id : ui.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(FileRegistryStoreTest, AWriteClearsWhatAnInterruptedWriteLeftBehind) {
  WriteHost(dir_.path() + "/~kav-system.reg.999999999.0badf00d.tmp",
            "WINE REGISTRY Version 2\n\n[Half");
  // Under the lock even a temporary of a process that still runs is a leftover.
  WriteHost(dir_.path() + "/~kav-system.reg." + std::to_string(getpid()) + ".12345678.tmp", "");
  WriteHost(SystemReg() + ".bak", "kept");
  // This name begins just like a temporary of system.reg, so matching on the beginning alone would
  // delete it. It belongs to system.reg.bak and must stay.
  WriteHost(dir_.path() + "/~kav-system.reg.bak.999999999.0badf00d.tmp", "another file's");
  WriteHost(dir_.path() + "/~kav-user.reg.999999999.0badf00d.tmp",
            "another hive's, left to its own write");
  store_.Write(Hive::kLocalMachine, kKey, "Path", "C:\\Kavorin");
  EXPECT_EQ(Entries(dir_.path()),
            (std::vector<std::string>{".registry.lock", "system.reg", "system.reg.bak",
                                      "~kav-system.reg.bak.999999999.0badf00d.tmp",
                                      "~kav-user.reg.999999999.0badf00d.tmp"}));
}

TEST_F(FileRegistryStoreTest, AMissingPrefixFolderReadsEmptyAndIsNotMade) {
  std::string missing = dir_.path() + "/nope";
  FileRegistryStore store(missing);
  // stat reports ENOENT for a missing folder just as for a missing file, so the read takes the
  // path of an empty hive.
  EXPECT_EQ(store.Read(Hive::kLocalMachine, kKey, "Path"), std::nullopt);
  // The write fails while opening the lock file: O_CREAT makes a file but not its folder.
  // RegistryLock turns that ENOENT into error 76, which names the prefix instead of the lock file.
  EXPECT_EQ(Failure([&] { store.Write(Hive::kLocalMachine, kKey, "Path", "x"); }),
            "76 Path not found: " + missing);
  EXPECT_TRUE(Entries(dir_.path()).empty());
}

TEST_F(FileRegistryStoreTest, ReplacesTheFileWhereItLiesWithItsPermissions) {
  std::string elsewhere = dir_.path() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  WriteHost(elsewhere + "/system.reg", kWineFile);
  // 0600 differs from the 0644 of a newly made hive, so the check below can tell kept permissions
  // from default ones.
  ASSERT_EQ(chmod((elsewhere + "/system.reg").c_str(), 0600), 0);
  ASSERT_EQ(symlink("elsewhere/system.reg", SystemReg().c_str()), 0);

  store_.Write(Hive::kLocalMachine, kKey, "Path", "C:\\Kavorin");
  struct stat st;
  // lstat, because the link itself is in question: a rename onto the unresolved path would have
  // put a regular file in its place. ReplaceHive resolves the link first and works in the folder
  // it leads to.
  ASSERT_EQ(lstat(SystemReg().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat((elsewhere + "/system.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, kKey, "Path"), "C:\\Kavorin");
  EXPECT_EQ(Entries(elsewhere), std::vector<std::string>{"system.reg"});
}

TEST_F(FileRegistryStoreTest, DeleteKeyRemovesAKeyAndItsSubkeys) {
  store_.Write(Hive::kLocalMachine, "Software\\P\\Demo", "Path", "a");
  store_.Write(Hive::kLocalMachine, "Software\\P\\Demo\\Sub", "Path", "b");
  // Demo2 begins with the name of the deleted key but is no subkey of it; it must survive, so a
  // plain comparison of beginnings would not do.
  store_.Write(Hive::kLocalMachine, "Software\\P\\Demo2", "Path", "c");
  store_.DeleteKey(Hive::kLocalMachine, "SOFTWARE\\p\\demo");
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, "Software\\P\\Demo", "Path"), std::nullopt);
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, "Software\\P\\Demo\\Sub", "Path"), std::nullopt);
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, "Software\\P\\Demo2", "Path"), "c");
  store_.DeleteKey(Hive::kLocalMachine, "Software\\P\\Missing");
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, "Software\\P\\Demo2", "Path"), "c");
}

}  // namespace
}  // namespace kav

namespace kav {
namespace {

// Sets a file's times back, so that the store may trust them to show the next change.
void Age(const std::string& path) {
  // Sets the access and modification times. The change time cannot be set this way and becomes the
  // present, so the file's stat differs from the kept one although its bytes are the same.
  timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), old, 0);
}

// The reads and writes of one registration, as a conversion makes them, parse each hive once;
// the hive written is not parsed again after its own write.
TEST_F(FileRegistryStoreTest, ParsesAHiveOnceForManyReadsAndItsOwnWrites) {
  WriteHost(SystemReg(), kWineFile);
  // The file was written a moment ago, so the early reads may not trust its times and compare its
  // bytes instead, which is no parse. After WriteValues the store keeps the hive it has just
  // written and goes by that file's times, so the later rounds do not parse either.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(store_.Read(Hive::kLocalMachine, kKey, "LCID"), "1031");
    EXPECT_EQ(store_.Read(Hive::kLocalMachine, kKey, "Path"), std::nullopt);
    const std::string path = "C:\\P" + std::to_string(round);
    const RegistryString values[] = {{"Path", path}, {"ProjectType", "Server"}};
    store_.WriteValues(Hive::kLocalMachine, std::string(kKey) + "\\Projects\\S", values);
    EXPECT_EQ(store_.Read(Hive::kLocalMachine, std::string(kKey) + "\\Projects\\S", "Path"), path);
    EXPECT_TRUE(store_.HasThirtyTwoBitView());
  }
  EXPECT_EQ(store_.parse_count(), 1);
}

// A file that another process changed is parsed again, also when the change keeps its size and
// comes within the same tick of the clock as the read before it (a file changed in the last
// seconds is compared byte for byte); the same bytes under new times are not parsed again.
TEST_F(FileRegistryStoreTest, SeesEveryChangeAnotherProcessMakes) {
  // `a` and `b` have the same length and differ in one byte. Written over each other in place they
  // also share the inode, so within one clock tick only a comparison of bytes can tell them apart.
  const std::string a = std::string(kWineFile) + "\n[Software\\\\X] 1\n\"v\"=\"a\"\n";
  const std::string b = std::string(kWineFile) + "\n[Software\\\\X] 1\n\"v\"=\"b\"\n";
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* value;
    // The count runs 1, 1, 2, 2, 2, 3, 3. Rewritten or touched files match the kept bytes and cost
    // no parse; a removed file becomes an empty hive without one.
    int parses;  // in all, after the step
  } steps[] = {
      {"first read", [&] { WriteHost(SystemReg(), a); }, "a", 1},
      {"nothing changed", [] {}, "a", 1},
      {"same size, written in place at once", [&] { WriteHost(SystemReg(), b); }, "b", 2},
      {"the same bytes written again", [&] { WriteHost(SystemReg(), b); }, "b", 2},
      {"times set back, bytes unchanged", [&] { Age(SystemReg()); }, "b", 2},
      {"replaced by another file",
       [&] {
         WriteHost(SystemReg() + ".new", a);
         // The rename brings in a new inode, as a writer that keeps to the lock does.
         rename((SystemReg() + ".new").c_str(), SystemReg().c_str());
       },
       "a", 3},
      {"removed", [&] { unlink(SystemReg().c_str()); }, nullptr, 3},
  };
  for (const Step& step : steps) {
    step.change();
    std::optional<std::string> value = store_.Read(Hive::kLocalMachine, "Software\\X", "v");
    EXPECT_EQ(value, step.value ? std::optional<std::string>(step.value) : std::nullopt)
        << step.what;
    EXPECT_EQ(store_.parse_count(), step.parses) << step.what;
  }
}

// A batch is one rewrite: all its values, or, when one of them cannot be written, none.
TEST_F(FileRegistryStoreTest, WritesABatchWholeOrNotAtAll) {
  WriteHost(SystemReg(), kWineFile);
  const std::string key = std::string(kKey) + "\\Projects\\S";
  // The value that is not UTF-8 comes last, so the two before it have already been set in the hive
  // in memory when the error is raised.
  const RegistryString refused[] = {
      {"LastTimeChange", "2024-01-02 03:04:05"}, {"Path", "C:\\S"}, {"ProjectType", "\xff"}};
  EXPECT_EQ(Failure([&] { store_.WriteValues(Hive::kLocalMachine, key, refused); }),
            "5 Invalid procedure call or argument: the text of registry value \"ProjectType\" of " +
                key + " is not UTF-8");
  EXPECT_EQ(ReadHost(SystemReg()), kWineFile);
  // ModifyKeys takes the hive out of kept_ before the change, so the half-changed one is dropped
  // with the error and this read parses the file again. Otherwise "Path" would be found in memory
  // though it was never written.
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, key, "Path"), std::nullopt);

  const RegistryString values[] = {{"LastTimeChange", "2024-01-02 03:04:05"},
                                   {"Path", "C:\\S"},
                                   {"ProjectType", "Server"},
                                   {"KavorinVersion", "4.0"}};
  struct stat before {};
  stat(SystemReg().c_str(), &before);
  store_.WriteValues(Hive::kLocalMachine, key, values);
  struct stat after {};
  stat(SystemReg().c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not changed in place
  // A new store keeps nothing yet and must read the file, so the values are shown to be on disk
  // and not just in store_.
  FileRegistryStore fresh(dir_.path());
  for (const RegistryString& v : values) {
    EXPECT_EQ(fresh.Read(Hive::kLocalMachine, key, v.name), std::string(v.value)) << v.name;
  }
  // Wine's own lines stay as they were, the new key comes after the studio's.
  const std::string file = ReadHost(SystemReg());
  const std::string studio_end =
      "\"Templates\"=str(2):\"%ProgramFiles%\\\\Brelmark\\\\Templates\"\n";
  // `at` is the offset just past the studio key's last line. The file must begin with the old
  // bytes up to there and end with all the old bytes after it, so whatever was added lies between
  // the two.
  size_t at = std::string(kWineFile).find(studio_end) + studio_end.size();
  EXPECT_EQ(file.substr(0, at), std::string(kWineFile).substr(0, at));
  EXPECT_EQ(file.substr(file.size() - (kWineFile.size() - at)), kWineFile.substr(at));
}

// A batch of several keys is one rewrite too: a value one key cannot take leaves every key of
// the batch unwritten; else all keys get their values, in the order given, and the rest stays.
TEST_F(FileRegistryStoreTest, WritesABatchOfSeveralKeysWholeOrNotAtAll) {
  WriteHost(SystemReg(), kWineFile);
  const std::string client = std::string(kKey) + "\\Projects\\C";
  const std::string server = std::string(kKey) + "\\Projects\\S";
  const RegistryString client_values[] = {{"Path", "C:\\C"}, {"ProjectType", "Client"}};
  const RegistryString bad_server[] = {{"Path", "C:\\S"}, {"ProjectType", "\xff"}};
  // The client's values are valid and are set first; the server's bad value then has to undo them
  // as well, although they belong to another key.
  const RegistryKeyValues refused[] = {{client, client_values}, {server, bad_server}};
  EXPECT_EQ(Failure([&] { store_.WriteKeyValues(Hive::kLocalMachine, refused); }),
            "5 Invalid procedure call or argument: the text of registry value \"ProjectType\" of " +
                server + " is not UTF-8");
  EXPECT_EQ(ReadHost(SystemReg()), kWineFile);
  EXPECT_EQ(store_.Read(Hive::kLocalMachine, client, "Path"), std::nullopt);

  const RegistryString server_values[] = {{"Path", "C:\\S"}, {"ProjectType", "Server"}};
  const RegistryKeyValues batch[] = {{client, client_values}, {server, server_values}};
  store_.WriteKeyValues(Hive::kLocalMachine, batch);
  FileRegistryStore fresh(dir_.path());
  for (const RegistryKeyValues& k : batch) {
    for (const RegistryString& v : k.values) {
      EXPECT_EQ(fresh.Read(Hive::kLocalMachine, k.key, v.name), std::string(v.value))
          << k.key << " " << v.name;
    }
  }
  const std::string file = ReadHost(SystemReg());
  // The file doubles backslashes, so each pattern stands for the end of a section header such as
  // "...Projects\\C]"; the bracket keeps it from matching a longer name.
  EXPECT_LT(file.find("Projects\\\\C]"), file.find("Projects\\\\S]")) << file;
  EXPECT_EQ(fresh.Read(Hive::kLocalMachine, kKey, "Templates"),
            "%ProgramFiles%\\Brelmark\\Templates");
}

TEST_F(FileRegistryStoreTest, AWin64HiveHasTwoViewsAWin32OneHasOne) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},  // no file: the writer makes a win64 hive
      {"WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n", true},
      {"WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n", false},
  };
  for (const auto& [file, two] : cases) {
    unlink(SystemReg().c_str());
    if (!file.empty()) WriteHost(SystemReg(), file);
    // A new store for each case, so the answer comes from the file just put in place and not from
    // a hive kept earlier.
    FileRegistryStore store(dir_.path());
    EXPECT_EQ(store.HasThirtyTwoBitView(), two) << file;
  }
}

}  // namespace
}  // namespace kav
