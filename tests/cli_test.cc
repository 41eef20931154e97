// kavconvert as a script calls it: what it prints, where, and its exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/conversion_fixture.h"
#include "fixtures/lock_holder.h"
#include "fixtures/other_connection.h"
#include "fixtures/run_kavconvert.h"
#include "fixtures/temp_prefix.h"

namespace kav::testing {
namespace {

using Outcome = KavconvertOutcome;
const auto Quote = ShellQuote;

const std::string kKavconvert = std::string(KAV_BINARY_DIR) + "/src/app/kavconvert";

// Runs a shell command line, no terminal on stdin and no display, HOME in `tmp`.
Outcome RunShell(const TempDir& tmp, const std::string& line) {
  const std::string out = tmp.path() + "/out.txt", err = tmp.path() + "/err.txt";
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u "
      "KAVORIN_PREFIX HOME=" +
      Quote(tmp.path() + "/home") + " " + line + " </dev/null >" + out + " 2>" + err;
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, SlurpHostFile(out), SlurpHostFile(err)};
}

// Runs kavconvert with `args` (already quoted) that way.
Outcome RunClean(const TempDir& tmp, const std::string& args) {
  return RunShell(tmp, kKavconvert + " " + args);
}

TEST(CommandLine, AnUnregisteredProjectShowsItsTextAndExitsOne) {
  TempDir tmp;
  Outcome o = RunKavconvert(tmp, "--prefix " + Quote(tmp.path() + "/p") +
                                     " convert Nope --server-name S --server-path 'C:\\S' "
                                     "--client-name C --client-path 'C:\\C'");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Information: Die angegebene Single Projekt ist nicht vorhanden.\n");
}

TEST(CommandLine, BadUsageExitsTwo) {
  TempDir tmp;
  const std::string prefix = "--prefix " + Quote(tmp.path() + "/p") + " ";
  for (const char* args :
       {"", "convert", "convert X --server-name", "convert X --bogus 1", "convert X --json",
        "--prefix", "--prefix '' convert X", "register extra", "host"}) {
    EXPECT_EQ(RunKavconvert(tmp, prefix + args).exit_code, 2) << args;
  }
}

TEST(CommandLine, ConvertsWithHostPathsAndAsksNothingWithoutATerminal) {
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject({});
  TempDir tmp;
  const std::string drive_c = std::filesystem::canonical(m.Host("C:\\")).string();
  const std::string common = "--prefix " + Quote(m.drives.prefix()) +
                             " convert Single1 --server-name S1 --server-path " +
                             Quote(drive_c + "/Out/Server") + " --client-name C1 --client-path " +
                             Quote(drive_c + "/Out/Client");

  Outcome o = RunKavconvert(tmp, common);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "C1:S1\n");
  EXPECT_TRUE(m.files.Exists("C:\\Out\\Server\\S1.kav"));
  EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, "Software\\Brelmark\\Kavorin\\4.0\\Projects\\S1",
                            "Path"),
            "C:\\Out\\Server");

  // Now the server directory is not empty: without a terminal and without --yes the question is
  // answered Cancel and nothing is converted; --yes answers OK.
  o = RunKavconvert(tmp, common);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("Question: Die ausgewählte Verzeichnis für Server Projekt ist nicht leer"),
            std::string::npos)
      << o.err;
  o = RunKavconvert(tmp, common + " --yes");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "C1:S1\n");
}

// Every folder, link and file under `root`, with the files' bytes and permissions.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[rel] = "link " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      tree[rel] = "folder";
    } else {
      tree[rel] = std::to_string(static_cast<int>(fs::status(it->path()).permissions())) + " " +
                  SlurpHostFile(it->path().string());
    }
  }
  return tree;
}

// The account without what depends on the clock: the registration time and the elapsed time.
std::string WithoutTimes(std::string json) {
  json = std::regex_replace(json, std::regex("\"dry_run\": (true|false)"), "\"dry_run\": _");
  json = std::regex_replace(json, std::regex("\"value\": \"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\""),
                            "\"value\": _");
  return std::regex_replace(json, std::regex("'[0-9]+[.,][0-9] sek'"), "'_ sek'");
}

struct DryRunCase {
  const char* name;
  const char* single;
  const char* server_path;
  const char* client_path;
  int exit_code;  // of both runs: 3 when the conversion shows messages
  // How a program working on the single project left it: "Wal" changes in a log not yet
  // checkpointed, "HotJournal" a transaction that died half-written; "" neither.
  const char* state = "";
};

// Leaves the database at `host` in `state` (see DryRunCase), from another process.
void LeaveInState(const std::string& host, const std::string& state) {
  if (state.empty()) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    const char* more_texts =
        "INSERT INTO TidxTexts (ID, ParentID, Name, Text, FlagID) "
        "SELECT ID + 1000000, ParentID, Name || 'x', Text, FlagID FROM TidxTexts;";
    bool ok = sqlite3_open(host.c_str(), &db) == SQLITE_OK;
    if (state == "Wal") {
      ok = ok && sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK;
      ok = ok && sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr,
                              nullptr, nullptr) == SQLITE_OK;
      ok = ok && sqlite3_exec(db, more_texts, nullptr, nullptr, nullptr) == SQLITE_OK;
      sqlite3_close(db);
    } else {
      // A cache of one page spills the changes into the file long before the commit.
      ok = ok && sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; CREATE TABLE Half(x);", nullptr,
                              nullptr, nullptr) == SQLITE_OK;
      ok = ok && sqlite3_exec(db, more_texts, nullptr, nullptr, nullptr) == SQLITE_OK;
      // Dies inside the transaction.
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << state;
  const std::string beside = host + (state == "Wal" ? "-wal" : "-journal");
  ASSERT_GT(std::filesystem::file_size(beside), 0u) << beside;
}

class DryRunCommandLine : public ::testing::TestWithParam<DryRunCase> {};

// The demo and the fixture's project group: a dry run changes no byte of the prefix (files,
// links, both hives), prints its plan and exits as the real run; the real run then saves
// exactly that plan, apart from the times.
TEST_P(DryRunCommandLine, WritesNothingAndPlansWhatTheRealRunSaves) {
  const DryRunCase& c = GetParam();
  TempDir tmp;
  std::unique_ptr<ConversionMachine> machine;
  std::string prefix;
  if (std::string(c.name) == "Demo") {
    prefix = tmp.path() + "/demo";
    const std::string setup = std::string(KAV_BINARY_DIR) + "/kav_demo_setup " + Quote(prefix) +
                              " " + Quote(std::string(KAV_SOURCE_DIR) + "/examples") +
                              " >/dev/null";
    ASSERT_EQ(std::system(setup.c_str()), 0);
  } else {
    machine = std::make_unique<ConversionMachine>();
    machine->InstallStudio();
    SingleProjectOptions single;
    // A listed table the project lacks: reported, and the conversion goes on.
    if (std::string(c.name) == "ImperfectGroup") single.database.omit_tables = {"TidxFonts"};
    machine->AddSingleProject(single);
    prefix = machine->drives.prefix();
    LeaveInState(machine->Host("C:\\Projects\\Single1\\Single1.kav"), c.state);
  }
  const std::string common = "--prefix " + Quote(prefix) + " convert " + c.single +
                             " --server-name S --server-path " + Quote(c.server_path) +
                             " --client-name C --client-path " + Quote(c.client_path);
  const auto before = Tree(prefix);

  Outcome text = RunKavconvert(tmp, common + " --dry-run");
  EXPECT_EQ(text.exit_code, c.exit_code) << text.err;
  EXPECT_EQ(text.out.rfind("Dry run: nothing was written.", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("Client project \"C\" in " + std::string(c.client_path)),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("index texts removed: "), std::string::npos) << text.out;
  Outcome json = RunKavconvert(tmp, common + " --dry-run --json");
  EXPECT_EQ(json.exit_code, c.exit_code) << json.err;
  EXPECT_NE(json.out.find("\"dry_run\": true"), std::string::npos);
  EXPECT_EQ(Tree(prefix), before);

  Outcome real = RunKavconvert(tmp, common);
  EXPECT_EQ(real.exit_code, c.exit_code) << real.err;
  // The same messages, up to the elapsed time.
  EXPECT_EQ(real.err.substr(0, real.err.find("Info: ")),
            text.err.substr(0, text.err.find("Info: ")));
  EXPECT_EQ(real.out, "C:S\n");
  EXPECT_NE(real.err.find("kavconvert: account: " + std::string(c.client_path) +
                          "\\ConversionAccount.json, " + c.server_path +
                          "\\ConversionAccount.json\nkavconvert: account: client C: "),
            std::string::npos)
      << real.err;
  for (const char* path : {c.client_path, c.server_path}) {
    std::string host = prefix + "/drive_c/" + std::string(path).substr(3);
    std::replace(host.begin(), host.end(), '\\', '/');
    if (machine) host = machine->Host(path);
    const std::string saved = SlurpHostFile(host + "/ConversionAccount.json");
    EXPECT_NE(saved.find("\"dry_run\": false"), std::string::npos) << host;
    EXPECT_TRUE(WithoutTimes(saved) == WithoutTimes(json.out)) << host << "\n" << saved;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Projects, DryRunCommandLine,
    ::testing::Values(
        DryRunCase{"Demo", "Anlage", "C:\\Projekte\\S", "C:\\Projekte\\C", 0},
        DryRunCase{"FixtureGroup", "Single1", "C:\\Out\\S", "C:\\Out\\C", 0},
        DryRunCase{"ImperfectGroup", "Single1", "C:\\Out\\S", "C:\\Out\\C", 3},
        DryRunCase{"LogNotCheckpointed", "Single1", "C:\\Out\\S", "C:\\Out\\C", 0, "Wal"},
        DryRunCase{"HotJournal", "Single1", "C:\\Out\\S", "C:\\Out\\C", 0, "HotJournal"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TargetCase {
  const char* name;
  // Prepares the server's existing target folder (host path); false: the sandbox cannot.
  bool (*prepare)(const std::string& host);
  void (*undo)(const std::string& host);
  bool refused;  // the real run cannot write there
};

bool Empty(const std::string&) { return true; }
void Nothing(const std::string&) {}
bool Immutable(const std::string& host) {
  return std::system(("chattr +i " + ShellQuote(host) + " 2>/dev/null").c_str()) == 0;
}
void Mutable(const std::string& host) {
  (void)!std::system(("chattr -i " + ShellQuote(host) + " 2>/dev/null").c_str());
}
bool NoWriteBits(const std::string& host) {
  std::filesystem::permissions(
      host, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  return true;
}
void WriteBits(const std::string& host) {
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
}
// Room for less than the server's database (the single project's size).
bool Small(const std::string& host) {
  return ::mount("tmpfs", host.c_str(), "tmpfs", 0, "size=64k") == 0;
}
void Unmount(const std::string& host) { ::umount(host.c_str()); }

class DryRunTargets : public ::testing::TestWithParam<TargetCase> {};

// Existing target folders, and folders the system will not let the conversion write: the dry run
// sees them as the real run does, with the same messages and exit code.
TEST_P(DryRunTargets, ExitAsTheRealRun) {
  const TargetCase& c = GetParam();
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject({});
  TempDir tmp;
  const std::string server = m.Host("C:\\Out\\S"), client = m.Host("C:\\Out\\C");
  std::filesystem::create_directories(server);
  std::filesystem::create_directories(client);
  if (!c.prepare(server)) GTEST_SKIP() << c.name << ": the sandbox does not allow it";
  struct Undo {
    const TargetCase& c;
    std::string host;
    ~Undo() { c.undo(host); }
  } undo{c, server};
  const bool refused = c.refused && !(std::string(c.name) == "NoWriteBits" && ::geteuid() == 0);
  const std::string common = "--prefix " + Quote(m.drives.prefix()) +
                             " convert Single1 --server-name S --server-path 'C:\\Out\\S' "
                             "--client-name C --client-path 'C:\\Out\\C'";
  Outcome dry = RunKavconvert(tmp, common + " --dry-run");
  Outcome real = RunKavconvert(tmp, common);
  EXPECT_EQ(dry.exit_code, real.exit_code) << dry.err << "\n---\n" << real.err;
  EXPECT_EQ(real.exit_code, refused ? 1 : 0) << real.err;
  EXPECT_EQ(dry.err.find("lies outside the target directories"), std::string::npos) << dry.err;
  // The same messages up to the elapsed time; of a full disk the same step and number (the real
  // run names the copy it was writing, the dry run the file that would not fit).
  const auto until = [&](const std::string& err) {
    return err.substr(0, std::string(c.name) == "NoSpace" ? err.find("     ") : err.find("Info: "));
  };
  EXPECT_EQ(until(dry.err), until(real.err));
}

INSTANTIATE_TEST_SUITE_P(Folders, DryRunTargets,
                         ::testing::Values(TargetCase{"Empty", Empty, Nothing, false},
                                           TargetCase{"Immutable", Immutable, Mutable, true},
                                           TargetCase{"NoWriteBits", NoWriteBits, WriteBits, true},
                                           TargetCase{"NoSpace", Small, Unmount, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The dry run's scratch folders in `folder`.
std::vector<std::string> ScratchIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("kavconvert-dry-run-")) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

class InterruptedDryRun : public ::testing::TestWithParam<int> {};

// A dry run stopped by a signal leaves nothing in $TMPDIR: INT, TERM and HUP remove the scratch
// folder as they end it; after KILL the next dry run removes it.
TEST_P(InterruptedDryRun, LeavesNothingBehind) {
  const int signal_number = GetParam();
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject({});
  TempDir tmp;
  const std::string scratch_base = tmp.path() + "/tmp";
  std::filesystem::create_directories(scratch_base);
  // Another program in a write transaction keeps the run waiting to read the single project.
  auto writer = std::make_unique<OtherConnection>(m.Host("C:\\Projects\\Single1\\Single1.kav"),
                                                  "BEGIN EXCLUSIVE; DELETE FROM TidxTexts;");
  ASSERT_TRUE(writer->open());
  const std::string binary = kKavconvert, prefix = m.drives.prefix();
  std::vector<std::string> args = {binary,       "--prefix",      prefix, "convert",
                                   "Single1",    "--server-name", "S",    "--server-path",
                                   "C:\\Out\\S", "--client-name", "C",    "--client-path",
                                   "C:\\Out\\C", "--dry-run"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = {"TMPDIR=" + scratch_base, "HOME=" + tmp.path()};
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Its scratch folder, made before the conversion starts.
  while (ScratchIn(scratch_base).empty() && ::waitpid(pid, nullptr, WNOHANG) == 0) ::usleep(1000);
  ASSERT_EQ(ScratchIn(scratch_base).size(), 1u);
  ::kill(pid, signal_number);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Interrupted, not finished.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
  writer.reset();
  if (signal_number == SIGKILL) {
    ASSERT_EQ(ScratchIn(scratch_base).size(), 1u);
    Outcome next = RunKavconvert(tmp,
                                 "--prefix " + Quote(prefix) +
                                     " convert Single1 --server-name S --server-path 'C:\\Out\\S' "
                                     "--client-name C --client-path 'C:\\Out\\C' --dry-run",
                                 "TMPDIR=" + Quote(scratch_base) + " ");
    EXPECT_EQ(next.exit_code, 0) << next.err;
  }
  EXPECT_EQ(ScratchIn(scratch_base), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedDryRun,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Input the real run refuses is refused by the dry run with the same message and exit code, and
// a dry run makes no prefix that is not there.
TEST(CommandLine, ADryRunRefusesWhatTheRealRunRefusesAndMakesNothing) {
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject({});
  TempDir tmp;
  const std::string refused = "--prefix " + Quote(m.drives.prefix()) +
                              " convert Single1 --server-name S --server-path 'C:\\Out\\S' "
                              "--client-name '' --client-path 'C:\\Out\\C'";
  const auto before = Tree(m.drives.prefix());
  Outcome dry = RunKavconvert(tmp, refused + " --dry-run");
  EXPECT_EQ(Tree(m.drives.prefix()), before);
  Outcome real = RunKavconvert(tmp, refused);
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_EQ(dry.exit_code, real.exit_code);
  EXPECT_EQ(dry.out, "");
  EXPECT_EQ(dry.err, real.err);
  EXPECT_NE(dry.err, "");

  const std::string missing = tmp.path() + "/no-prefix";
  Outcome none = RunKavconvert(tmp, "--prefix " + Quote(missing) +
                                        " convert X --server-name S --server-path 'C:\\S' "
                                        "--client-name C --client-path 'C:\\C' --dry-run");
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// While a wineserver runs for the prefix, every command refuses before it reads or writes
// anything (a dry run too), says how to stop Wine, and exits 1; once the server is gone the same
// command works.
TEST(CommandLine, RefusesAPrefixThatWineRuns) {
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject({});
  TempDir tmp;
  const std::string prefix = m.drives.prefix();
  const std::string temp = tmp.path() + "/tmp";
  const std::string server =
      temp + "/.wine-" + std::to_string(getuid()) + "/" + ServerFolderName(prefix);
  std::filesystem::create_directories(server);
  const std::string tmpdir = "TMPDIR=" + Quote(temp) + " ";
  const std::string convert = "--prefix " + Quote(prefix) +
                              " convert Single1 --server-name S1 --server-path 'C:\\Out\\S' "
                              "--client-name C1 --client-path 'C:\\Out\\C' --yes";
  const auto before = Tree(prefix);
  {
    LockHolder wineserver(server + "/lock");
    ASSERT_TRUE(wineserver.holding());
    const std::string pid = std::to_string(wineserver.pid());
    const struct {
      std::string env, args, words;
    } cases[] = {
        {"", convert, "Wine läuft: Wine läuft für das Präfix '" + prefix + "'."},
        {"env -u LC_ALL LANG=en_US.UTF-8 ", convert,
         "Wine is running: Wine is running for the prefix '" + prefix + "'."},
        {"", convert + " --dry-run", "Wine läuft"},
        {"", "--prefix " + Quote(prefix) + " register", "Wine läuft"},
        {"", "--prefix " + Quote(prefix) + " host Single1", "Wine läuft"},
        {"", "--prefix " + Quote(prefix) + " Single1", "Wine läuft"},
    };
    for (const auto& c : cases) {
      Outcome o = RunKavconvert(tmp, c.args, c.env + tmpdir);
      EXPECT_EQ(o.exit_code, 1) << c.args;
      EXPECT_EQ(o.out, "") << c.args;
      EXPECT_EQ(o.err.rfind(c.words, 0), 0u) << o.err;
      EXPECT_NE(o.err.find("WINEPREFIX='" + prefix + "' wineserver -k"), std::string::npos)
          << o.err;
      EXPECT_NE(o.err.find(pid), std::string::npos) << o.err;
      EXPECT_EQ(Tree(prefix), before) << c.args;
    }
    // A prefix folder that does not exist yet has no server and is made as usual.
    Outcome o = RunKavconvert(tmp, "--prefix " + Quote(tmp.path() + "/new") + " convert X", tmpdir);
    EXPECT_EQ(o.err, "Information: Die angegebene Single Projekt ist nicht vorhanden.\n");
  }
  // The server ended and left its lock file behind: nothing holds it any more.
  Outcome o = RunKavconvert(tmp, convert, tmpdir);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "C1:S1\n");
}

// Names and paths that no target can hold are refused by the real run before anything is
// written: no folder, no file, no registry value, the server's inputs and the client's alike.
TEST(CommandLine, RefusesNamesAndPathsNoTargetCanHoldBeforeWritingAnything) {
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject({});
  TempDir tmp;
  const std::string prefix = m.drives.prefix();
  const std::string latin1 = std::filesystem::canonical(m.Host("C:\\")).string() + "/Out/S\xE4";
  struct Case {
    std::string server_name, server_path, client_name, client_path, message;
  };
  const std::string forbidden = ", das Windows in Datei- und Verzeichnisnamen nicht erlaubt.";
  const std::string reserved = ", den Windows für ein Gerät reserviert.";
  const std::string dropped = "Windows lässt Leerzeichen und Punkte am Ende eines Namens weg.";
  const std::vector<Case> cases = {
      {"Linie:1", "C:\\Out\\S", "C", "C:\\Out\\C",
       "Die Angabe 'Server-Projekt Name' enthält das Zeichen ':'" + forbidden},
      {"S\x01", "C:\\Out\\S", "C", "C:\\Out\\C",
       "Die Angabe 'Server-Projekt Name' enthält das Zeichen U+0001" + forbidden},
      {"S", "C:\\Out\\S", "C\x1B", "C:\\Out\\C",
       "Die Angabe 'Client-Projekt Name' enthält das Zeichen U+001B" + forbidden},
      {"CON", "C:\\Out\\S", "C", "C:\\Out\\C",
       "Die Angabe 'Server-Projekt Name' enthält den Namen 'CON'" + reserved},
      {"S", "C:\\Out\\S", "nul.kav", "C:\\Out\\C",
       "Die Angabe 'Client-Projekt Name' enthält den Namen 'nul.kav'" + reserved},
      {"S", "C:\\Out\\S", "C", "C:\\Out\\Aux",
       "Die Angabe 'Client-Projekt Verzeichnis' enthält den Namen 'Aux'" + reserved},
      {"S", "C:\\Out\\lpt1.d\\S", "C", "C:\\Out\\C",
       "Die Angabe 'Server-Projekt Verzeichnis' enthält den Namen 'lpt1.d'" + reserved},
      {"S.", "C:\\Out\\S", "C", "C:\\Out\\C",
       "Die Angabe 'Server-Projekt Name' enthält den Namen 'S.', der auf '.' endet: " + dropped},
      {"S", "C:\\Out\\S", "C", "C:\\Out \\C",
       "Die Angabe 'Client-Projekt Verzeichnis' enthält den Namen 'Out ', der auf ' ' endet: " +
           dropped},
      {"S", "C:\\Out\\S", "C\xE4", "C:\\Out\\C",
       "Die Angabe 'Client-Projekt Name' ist kein UTF-8-Text: das Byte 0xE4 an Stelle 2 ist kein "
       "Zeichen."},
      // A script saved in Windows-1252 gives a host path in its bytes.
      {"S", latin1, "C", "C:\\Out\\C",
       "Die Angabe 'Server-Projekt Verzeichnis' ist kein UTF-8-Text: das Byte 0xE4 an Stelle 9 "
       "ist kein Zeichen."},
  };
  for (const Case& c : cases) {
    const auto before = Tree(prefix);
    const Outcome o =
        RunKavconvert(tmp, "--prefix " + Quote(prefix) + " convert Single1 --yes --server-name " +
                               Quote(c.server_name) + " --server-path " + Quote(c.server_path) +
                               " --client-name " + Quote(c.client_name) + " --client-path " +
                               Quote(c.client_path));
    EXPECT_EQ(o.exit_code, 1) << c.message;
    EXPECT_EQ(o.out, "") << c.message;
    EXPECT_EQ(o.err, "Information: " + c.message + "\n");
    EXPECT_TRUE(Tree(prefix) == before) << c.message;
  }
}

// The account is UTF-8 JSON also where the database holds text in the project files' code page;
// a 32-bit studio's projects are registered, named in the account and listed in its view, and
// the summary names only the account files that were saved.
TEST(CommandLine, TheAccountIsUtf8JsonOfTheStudiosViewAndNamesOnlyWhatWasSaved) {
  ConversionMachine m;
  m.InstallStudio();
  SingleProjectOptions single;
  // A value in Windows-1252, as an old project holds it; the client removes the row.
  single.database.omit_system_rows = {{"Global", "ProjectTemplate2", std::nullopt}};
  single.database.extra_system_rows = {{"Global", "ProjectTemplate2",
                                        "Halle S\xFC"
                                        "d"}};
  m.AddSingleProject(single);
  // The studio and its project only in the 32-bit view of a win64 prefix.
  const std::string hive_file = m.drives.prefix() + "/system.reg";
  std::string hive = SlurpHostFile(hive_file);
  hive = std::regex_replace(hive, std::regex(R"(\n#arch=[a-z0-9]+\n)"), "\n");
  hive.insert(hive.find("\n\n") + 2, "#arch=win64\n\n");
  hive = std::regex_replace(hive, std::regex(R"(\[Software\\\\Brelmark)"),
                            "[Software\\\\Wow6432Node\\\\Brelmark");
  std::ofstream(hive_file, std::ios::binary | std::ios::trunc) << hive;
  // A folder where the server's account file would go: that copy cannot be saved.
  std::filesystem::create_directories(m.Host("C:\\Out\\S") + "/ConversionAccount.json");

  TempDir tmp;
  const std::string prefix = "--prefix " + Quote(m.drives.prefix()) + " ";
  const Outcome o =
      RunKavconvert(tmp, prefix +
                             "convert Single1 --yes --server-name S --server-path "
                             "'C:\\Out\\S' --client-name C --client-path 'C:\\Out\\C'");
  EXPECT_EQ(o.exit_code, 3) << o.err;
  EXPECT_EQ(o.out, "C:S\n");
  EXPECT_NE(o.err.find("SaveConversionAccount: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("kavconvert: account: C:\\Out\\C\\ConversionAccount.json\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("kavconvert: account: C:\\Out\\C\\ConversionAccount.json, "),
            std::string::npos)
      << o.err;

  const std::string saved = SlurpHostFile(m.Host("C:\\Out\\C") + "/ConversionAccount.json");
  nlohmann::json account;
  ASSERT_NO_THROW(account = nlohmann::json::parse(saved)) << saved;  // UTF-8 JSON, or it throws
  bool decoded = false;
  for (const auto& entry : account["client"]["system_entries"]) {
    if (entry["old"] ==
        "Halle S\xC3\xBC"
        "d")
      decoded = true;
  }
  EXPECT_TRUE(decoded) << saved;
  ASSERT_FALSE(account["client"]["registry"].empty());
  for (const auto& write : account["client"]["registry"]) {
    EXPECT_EQ(write["key"], "HKLM\\Software\\Wow6432Node\\Brelmark\\Kavorin\\4.0\\Projects\\C");
  }
  EXPECT_EQ(m.registry.Read(Hive::kLocalMachine,
                            "Software\\Wow6432Node\\Brelmark\\Kavorin\\4.0\\Projects\\C", "Path"),
            "C:\\Out\\C");

  const Outcome list = RunClean(tmp, prefix + "list");
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, "C\nS\nSingle1\n");
}

// A single project whose group and startup project hold what used to be dropped without a word:
// members of one base name from two folders, a member without "." and one without its .vbp, a
// module named with its own extension, two modules of one name from two folders.
ConversionMachine& WriteAwkwardGroup(ConversionMachine& m) {
  m.InstallStudio();
  m.AddSingleProject({});
  const std::string dir = "C:\\Projects\\Single1\\";
  m.files.Write(dir + "Single1.vbg", VbProjectBuilder::Lines({
                                         "VBGROUP 5.0",
                                         "StartupProject=Single1.vbp",
                                         "Project=Single1 Formula.vbp",
                                         "Project=A\\Common.vbp",
                                         "Project=B\\common.vbp",
                                         "Project=NoDot\\NoDot",
                                         "Project=Odd\\Odd.txt",
                                     }));
  m.files.Write(dir + "Single1.vbp", VbProjectBuilder::Lines({
                                         "Type=Exe",
                                         "Module=HIKET54; HIKET54.IEV",
                                         "Module=Util; Util.bas",
                                         "Module=Util2; Sub\\Util.bas",
                                         "Name=\"Single1\"",
                                     }));
  m.files.Write(dir + "HIKET54.IEV", "Attribute VB_Name = \"HIKET54\"\r\n");
  m.files.Write(dir + "Util.bas", "first\r\n");
  m.files.Write(dir + "Sub\\Util.bas", "second\r\n");
  m.files.Write(dir + "A\\Common.vbp", VbProjectBuilder::Lines({"Module=M; a.bas"}));
  m.files.Write(dir + "A\\a.bas", "a\r\n");
  m.files.Write(dir + "B\\common.vbp", VbProjectBuilder::Lines({"Module=M; b.bas"}));
  m.files.Write(dir + "B\\b.bas", "b\r\n");
  m.files.Write(dir + "NoDot\\NoDot", "Type=Exe\r\n");
  m.files.Write(dir + "Odd\\Odd.txt", "Type=Exe\r\n");
  return m;
}

// Converts Single1 of `m` into server S and client C in C:\\Out, answering OK.
Outcome ConvertAsSC(const TempDir& tmp, const ConversionMachine& m) {
  return RunKavconvert(tmp, "--prefix " + Quote(m.drives.prefix()) +
                                " convert Single1 --yes --server-name S --server-path "
                                "'C:\\Out\\S' --client-name C --client-path 'C:\\Out\\C'");
}

// Nothing is dropped without a word: what is left out or overwritten is a message (exit 3) and
// an entry of the account; members of one base name get folders of their own, which the group
// names; a module named with its own extension keeps its file.
TEST(CommandLine, NothingOfTheGroupIsDroppedWithoutAWord) {
  ConversionMachine m;
  WriteAwkwardGroup(m);
  TempDir tmp;
  const Outcome o = ConvertAsSC(tmp, m);
  EXPECT_EQ(o.exit_code, 3) << o.err;
  EXPECT_EQ(o.out, "C:S\n");
  const std::string dir = "C:\\Projects\\Single1\\";
  for (const std::string& message : {
           "Information: Das Mitglied '" + dir +
               "NoDot\\NoDot' der Projektgruppe wurde ausgelassen: Sein Dateiname hat keinen "
               "Punkt.\n",
           "Information: Das Mitglied '" + dir +
               "Odd\\Odd.txt' der Projektgruppe wurde "
               "ausgelassen: Die Projektdatei '" +
               dir + "Odd\\Odd.vbp' ist nicht vorhanden.\n",
           "Information: Die Datei 'C:\\Out\\C\\Util.bas' wurde zweimal kopiert, zuerst aus '" +
               dir + "Util.bas', dann aus '" + dir + "Sub\\Util.bas'; die zweite Kopie bleibt.\n",
       }) {
    EXPECT_NE(o.err.find(message), std::string::npos) << message << "\nin\n" << o.err;
  }
  EXPECT_EQ(
      m.files.Read("C:\\Out\\C\\C.vbg"),
      VbProjectBuilder::Lines({"VBGROUP 5.0", "StartupProject=C.vbp", "Project=Common\\Common.vbp",
                               "Project=common_2\\common.vbp"}));
  EXPECT_EQ(m.files.Read("C:\\Out\\C\\Common\\a.bas"), "a\r\n");
  EXPECT_EQ(m.files.Read("C:\\Out\\C\\common_2\\b.bas"), "b\r\n");
  EXPECT_EQ(m.files.Read("C:\\Out\\C\\Util.bas"), "second\r\n");
  EXPECT_EQ(m.files.Read("C:\\Out\\C\\HIKET54.IEV"), "Attribute VB_Name = \"HIKET54\"\r\n");
  EXPECT_FALSE(m.files.Exists("C:\\Out\\C\\HIKET54.bas"));
  const std::string project = m.files.Read("C:\\Out\\C\\C.vbp");
  EXPECT_NE(project.find("\r\nModule=HIKET54; HIKET54.IEV\r\n"), std::string::npos) << project;

  const nlohmann::json account =
      nlohmann::json::parse(m.files.Read("C:\\Out\\C\\ConversionAccount.json"));
  std::multiset<std::string> passed_over;
  for (const auto& p : account["client"]["passed_over"]) {
    passed_over.insert(p["what"].get<std::string>() + ": " + p["detail"].get<std::string>());
  }
  for (const std::string& entry : {
           "member left out: " + dir + "NoDot\\NoDot: file name without \".\"",
           "member left out: " + dir + "Odd\\Odd.txt: its project file does not exist",
           "file overwritten by a later member: C:\\Out\\C\\Util.bas (from " + dir +
               "Util.bas, then " + dir + "Sub\\Util.bas)",
       }) {
    EXPECT_EQ(passed_over.count(entry), 1u) << entry;
  }
  EXPECT_EQ(account["client"]["group_members"],
            nlohmann::json({"C.vbp", "Common\\Common.vbp", "common_2\\common.vbp"}));
}

// A client project file that cannot be written leaves the group without a StartupProject line,
// and says so.
TEST(CommandLine, AGroupWhoseStartupProjectWasNotWrittenSaysSo) {
  ConversionMachine m;
  WriteAwkwardGroup(m);
  m.files.MakeFolder("C:\\Out\\C\\C.vbp");  // a folder where the client's project file goes
  TempDir tmp;
  const Outcome o = ConvertAsSC(tmp, m);
  EXPECT_EQ(o.exit_code, 3) << o.err;
  EXPECT_NE(o.err.find("Information: Das Mitglied 'C:\\Projects\\Single1\\Single1.vbp' der "
                       "Projektgruppe wurde ausgelassen: Die Projektdatei 'C:\\Out\\C\\C.vbp' "
                       "konnte nicht geschrieben werden.\nInformation: Die Projektgruppe "
                       "'C:\\Out\\C\\C.vbg' hat damit kein Startprojekt.\n"),
            std::string::npos)
      << o.err;
  const std::string group = m.files.Read("C:\\Out\\C\\C.vbg");
  EXPECT_EQ(group.find("StartupProject="), std::string::npos) << group;
  EXPECT_NE(group.find("Project=Common\\Common.vbp"), std::string::npos) << group;
}

// The conventions every command-line tool keeps: help and version on stdout with exit 0, an
// unknown option is bad usage and never a project name, a name like an option after "--". None
// of the cases that do not convert may make the prefix (nor ~/.kavorin).
TEST(CommandLine, Conventions) {
  const std::string usage = "Try `kavconvert --help` for the usage.\n";
  struct Case {
    std::string args;  // after "--prefix P" when `with_prefix`
    bool with_prefix;
    int exit_code;
    std::string out_starts;  // stdout begins with this ("" = stdout empty)
    std::string err;         // stderr exactly
  };
  const std::vector<Case> cases = {
      {"--help", false, 0, "usage: kavconvert [--prefix DIR] NAME\n", ""},
      {"-h", false, 0, "usage: kavconvert [--prefix DIR] NAME\n", ""},
      {"--help", true, 0, "usage: kavconvert [--prefix DIR] NAME\n", ""},
      {"Anlage --help", false, 0, "usage: kavconvert [--prefix DIR] NAME\n       kavconvert --help",
       ""},
      {"convert --help", false, 0, "usage: kavconvert [--prefix DIR] convert NAME --server-name",
       ""},
      {"convert X --server-name S -h", false, 0, "usage: kavconvert [--prefix DIR] convert NAME",
       ""},
      {"list --help", false, 0, "usage: kavconvert [--prefix DIR] list\n", ""},
      {"--version", false, 0, "kavconvert " KAV_VERSION "\n", ""},
      {"convert --version", true, 0, "kavconvert " KAV_VERSION "\n", ""},
      {"", false, 2, "", "kavconvert: a project name or a command is needed\n" + usage},
      {"--bogus", false, 2, "", "kavconvert: unknown option --bogus\n" + usage},
      {"--bogus", true, 2, "", "kavconvert: unknown option --bogus\n" + usage},
      {"-x", true, 2, "", "kavconvert: unknown option -x\n" + usage},
      {"--Help", true, 2, "", "kavconvert: unknown option --Help\n" + usage},
      {"convert X --bogus 1", true, 2, "", "kavconvert: unknown option --bogus\n" + usage},
      {"--help=yes", true, 2, "", "kavconvert: --help takes no value\n" + usage},
      {"convert X --server-name", true, 2, "",
       "kavconvert: --server-name needs a value (S)\n" + usage},
      {"register --yes", true, 2, "", "kavconvert: --yes is not an option of register\n" + usage},
      {"Anlage --server-name S", true, 2, "",
       "kavconvert: --server-name is not an option of kavconvert NAME\n" + usage},
      {"list extra", true, 2, "", "kavconvert: unexpected argument extra\n" + usage},
      {"host A B", true, 2, "", "kavconvert: unexpected argument B\n" + usage},
      {"convert", true, 2, "",
       "kavconvert: convert needs the name of a registered single project\n" + usage},
      {"--", true, 2, "", "kavconvert: a project name or a command is needed\n" + usage},
      {"--prefix '' list", false, 2, "", "kavconvert: --prefix needs a folder\n" + usage},
      {"--prefix= list", false, 2, "", "kavconvert: --prefix needs a folder\n" + usage},
      // An empty variable before an option ("--server-name $S --dry-run") takes no option as the
      // value; an option given twice must give one value.
      {"convert X --server-name --dry-run", true, 2, "",
       "kavconvert: --server-name needs a value (S), not the option --dry-run\n" + usage},
      {"convert --server-path -- X", true, 2, "",
       "kavconvert: --server-path needs a value (P), not the option --\n" + usage},
      {"convert X --client-name --prefix=/x", true, 2, "",
       "kavconvert: --client-name needs a value (C), not the option --prefix=/x\n" + usage},
      {"convert X --client-path -h", true, 2, "",
       "kavconvert: --client-path needs a value (Q), not the option -h\n" + usage},
      {"--prefix A --prefix B list", false, 2, "",
       "kavconvert: --prefix is given twice with different values: 'A' and 'B'\n" + usage},
      {"convert X --server-name S --yes --server-name=T", true, 2, "",
       "kavconvert: --server-name is given twice with different values: 'S' and 'T'\n" + usage},
      {"--version --version", false, 0, "kavconvert " KAV_VERSION "\n", ""},
      // After "=" a value may look like an option; a next word that is no option is a value.
      {"convert X --server-name=--dry-run --server-name -x", true, 2, "",
       "kavconvert: --server-name is given twice with different values: '--dry-run' and '-x'\n" +
           usage},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string prefix = tmp.path() + "/p";
    Outcome o = RunClean(tmp, (c.with_prefix ? "--prefix " + Quote(prefix) + " " : "") + c.args);
    EXPECT_EQ(o.exit_code, c.exit_code) << c.args;
    EXPECT_EQ(o.err, c.err) << c.args;
    if (c.out_starts.empty()) {
      EXPECT_EQ(o.out, "") << c.args;
    } else {
      EXPECT_EQ(o.out.substr(0, c.out_starts.size()), c.out_starts) << c.args << "\n" << o.out;
    }
    EXPECT_FALSE(std::filesystem::exists(prefix)) << c.args;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/home/.kavorin")) << c.args;
  }
}

TEST(CommandLine, HelpListsEveryOptionAndExitCode) {
  TempDir tmp;
  const Outcome o = RunClean(tmp, "--help");
  for (const char* text :
       {"convert NAME", "register", "unregister", "host NAME", "list", "demo", "--prefix DIR",
        "--server-name S", "--server-path P", "--client-name C", "--client-path Q", "--yes",
        "-h, --help", "--version", "  --  ", "  0  ", "  1  ", "  2  ", "  3  "}) {
    EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
  }
  // A command's help names its own options only.
  const Outcome list = RunClean(tmp, "list -h");
  EXPECT_EQ(list.out.find("--server-name"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("--prefix DIR"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Exit codes:"), std::string::npos) << list.out;
}

// A project named like an option or a command is reached after "--", and converts.
TEST(CommandLine, NamesAfterDashDashAreProjects) {
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject(
      {.name = "--old", .folder = "C:\\Projects\\old", .group = false, .database = {}});
  TempDir tmp;
  const std::string prefix = "--prefix " + Quote(m.drives.prefix()) + " ";
  Outcome o = RunClean(tmp, prefix +
                                "convert --server-name S1 --server-path 'C:\\Out\\S' "
                                "--client-name C1 --client-path 'C:\\Out\\C' -- --old");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "C1:S1\n");
  EXPECT_TRUE(m.files.Exists("C:\\Out\\S\\S1.kav"));

  // Without "--" the name is an unknown option; after it a command's word is a project's name.
  o = RunClean(tmp, prefix + "convert --old");
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_NE(o.err.find("unknown option --old"), std::string::npos) << o.err;
  o = RunClean(tmp, prefix + "-- convert");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("there is no display"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("`kavconvert convert convert ...`"), std::string::npos) << o.err;
  o = RunClean(tmp, prefix + "-- --old");
  EXPECT_NE(o.err.find("`kavconvert convert -- --old ...`"), std::string::npos) << o.err;

  // Values also after "=".
  o = RunClean(tmp, "--prefix=" + Quote(m.drives.prefix()) + " list");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "--old\nC1\nS1\n");  // in the hive's order
}

TEST(CommandLine, ListPrintsTheRegisteredProjects) {
  ConversionMachine m;
  TempDir tmp;
  const std::string prefix = "--prefix " + Quote(m.drives.prefix()) + " ";
  Outcome o = RunClean(tmp, prefix + "list");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // A name outside ASCII and with a blank; a key below a project and one beside the projects key
  // are no projects.
  const std::string projects = "Software\\Brelmark\\Kavorin\\4.0\\Projects\\";
  m.registry.Write(Hive::kLocalMachine, projects + "Anlage Süd", "Path", "C:\\A");
  m.registry.Write(Hive::kLocalMachine, projects + "Anlage Süd\\Sub", "Path", "C:\\A\\S");
  m.registry.Write(Hive::kLocalMachine, "Software\\Brelmark\\Kavorin\\4.0\\ProjectsOld\\X", "Path",
                   "C:\\X");
  m.registry.Write(Hive::kLocalMachine, projects + "b", "Path", "C:\\B");
  o = RunClean(tmp, prefix + "list");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "Anlage Süd\nb\n");
}

// The demo from the shipped examples, and never over a prefix that has a studio or the project.
TEST(CommandLine, DemoSetsUpOnceAndConverts) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/p";
  const std::string prefix = "--prefix " + Quote(dir) + " ";
  Outcome o = RunClean(tmp, prefix + "demo");
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("demo set up in " + dir, 0), 0u) << o.out;
  EXPECT_TRUE(std::filesystem::exists(dir + "/drive_c/Kavorin/Templates/Projects/Server2"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/drive_c/Projekte/Anlage/Anlage.kav"));
  EXPECT_EQ(RunClean(tmp, prefix + "list").out, "Anlage\n");

  // A second demo changes nothing: the user's own files stay.
  std::ofstream(dir + "/drive_c/Projekte/Anlage/Readme.txt") << "mine";
  o = RunClean(tmp, prefix + "demo");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("has a studio already"), std::string::npos) << o.err;
  EXPECT_EQ(SlurpHostFile(dir + "/drive_c/Projekte/Anlage/Readme.txt"), "mine");

  o = RunClean(tmp, prefix +
                        "convert Anlage --server-name AS --server-path 'C:\\Projekte\\AS' "
                        "--client-name AC --client-path 'C:\\Projekte\\AC'");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "AC:AS\n");

  // A folder of the demo in the way is refused as well.
  TempDir other;
  std::filesystem::create_directories(other.path() + "/p/drive_c/Projekte/Shared");
  o = RunClean(other, "--prefix " + Quote(other.path() + "/p") + " demo");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("Shared exists already"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(other.path() + "/p/drive_c/Kavorin"));
}

// The bash completion, run in bash on the completion script with the real executable.
TEST(CommandLine, BashCompletion) {
  ConversionMachine m;
  const std::string projects = "Software\\Brelmark\\Kavorin\\4.0\\Projects\\";
  for (const char* name : {"Anlage", "Anlage Nord", "Halle"}) {
    m.registry.Write(Hive::kLocalMachine, projects + name, "Path", "C:\\P");
  }
  const std::string p = m.drives.prefix();
  struct Case {
    std::string line;  // the words before the one completed, then that word
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"co", "convert"},
      {"--prefix " + p + " H", "Halle"},
      {"--prefix = " + p + " H", "Halle"},  // `--prefix=P`, which bash splits at the `=`
      // Inside an opened quote the names stand as they are; readline closes the quote.
      {"--prefix " + p + " convert \"Anl", "Anlage Anlage Nord"},
      {"--prefix " + p + " host 'Ha", "Halle"},
      {"--prefix " + p + " ",
       "convert register unregister host list demo import Anlage Anlage\\ Nord Halle"},
      {"import --", "--prefix --help --version -- --json"},
      {"--prefix " + p + " -- ", "Anlage Anlage\\ Nord Halle"},
      {"--prefix " + p + " convert An", "Anlage Anlage\\ Nord"},
      {"--prefix " + p + " host ", "Anlage Anlage\\ Nord Halle"},
      {"--prefix " + p + " host Halle ", ""},
      {"--prefix " + p + " convert Halle --server-n", "--server-name"},
      {"--prefix " + p + " convert Halle --",
       "--prefix --help --version -- --server-name "
       "--server-path --client-name --client-path --yes --dry-run --json"},
      {"--prefix " + p + " convert Halle --server-name ", ""},
      {"--prefix " + p + " list -", "--prefix --help -h --version --"},
      {"--v", "--version"},
      {"convert H", ""},  // the default prefix (HOME in the test) has no projects
  };
  TempDir tmp;
  for (const Case& c : cases) {
    std::vector<std::string> words = {kKavconvert};
    std::istringstream in(c.line);
    for (std::string w; in >> w;) words.push_back(w);
    if (c.line.empty() || c.line.back() == ' ') words.push_back("");
    std::string array;
    for (const std::string& w : words) array += Quote(w) + " ";
    const std::string script =
        "source " + Quote(std::string(KAV_SOURCE_DIR) + "/dist/kavconvert.bash") +
        "; COMP_WORDS=(" + array + "); COMP_CWORD=" + std::to_string(words.size() - 1) +
        "; _kavconvert; echo \"${COMPREPLY[*]}\"";
    const Outcome o = RunShell(tmp, "bash -c " + Quote(script));
    EXPECT_EQ(o.exit_code, 0) << c.line << o.err;
    EXPECT_EQ(o.out, c.expected + "\n") << c.line;
    EXPECT_EQ(o.err, "") << c.line;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/home/.kavorin")) << c.line;
  }
}

// What `--help` lists is also in the man page and the completion: a new option or command is
// documented and completed.
TEST(CommandLine, ManPageAndCompletionKnowEveryOptionAndCommand) {
  TempDir tmp;
  const Outcome help = RunClean(tmp, "--help");
  std::string man = SlurpHostFile(std::string(KAV_BINARY_DIR) + "/dist/kavconvert.1");
  man = std::regex_replace(man, std::regex(R"(\\-)"), "-");
  const std::string completion =
      SlurpHostFile(std::string(KAV_SOURCE_DIR) + "/dist/kavconvert.bash");
  ASSERT_FALSE(man.empty());
  ASSERT_FALSE(completion.empty());
  std::set<std::string> names;
  const std::regex option(R"((^|[\s\[|])(--?[a-z][a-z-]*))");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
    names.insert((*it)[2]);
  }
  const std::regex command(R"(kavconvert \[--prefix DIR\] ([a-z]+))");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), command), end; it != end; ++it) {
    names.insert((*it)[1]);
  }
  EXPECT_GE(names.size(), 14u);
  for (const std::string& name : names) {
    EXPECT_NE(man.find(name), std::string::npos) << name << " is not in the man page";
    EXPECT_NE(completion.find(name), std::string::npos) << name << " is not completed";
  }
  for (const char* text :
       {"EXIT STATUS", "KAVORIN_PREFIX", "EXAMPLES", ".B 0", ".B 1", ".B 2", ".B 3"}) {
    EXPECT_NE(man.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kav::testing
