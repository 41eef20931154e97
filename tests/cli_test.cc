// kavconvert as a script calls it: what it prints, where, and its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/conversion_fixture.h"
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
  for (const char* args : {"", "convert", "convert X --server-name", "convert X --bogus 1",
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

}  // namespace
}  // namespace kav::testing
