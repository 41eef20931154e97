// kavconvert as a script calls it: what it prints, where, and its exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "fixtures/conversion_fixture.h"
#include "fixtures/lock_holder.h"
#include "fixtures/run_kavconvert.h"
#include "fixtures/temp_prefix.h"

namespace kav::testing {
namespace {

using Outcome = KavconvertOutcome;
const auto Quote = ShellQuote;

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
};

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
    ::testing::Values(DryRunCase{"Demo", "Anlage", "C:\\Projekte\\S", "C:\\Projekte\\C", 0},
                      DryRunCase{"FixtureGroup", "Single1", "C:\\Out\\S", "C:\\Out\\C", 0},
                      DryRunCase{"ImperfectGroup", "Single1", "C:\\Out\\S", "C:\\Out\\C", 3}),
    [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace kav::testing
