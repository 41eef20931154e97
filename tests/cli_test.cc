// kavconvert as a script calls it: what it prints, where, and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures/conversion_fixture.h"
#include "fixtures/temp_prefix.h"

namespace kav::testing {
namespace {

struct Outcome {
  int exit_code;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) text.append(buf.data(), n);
    std::fclose(f);
  }
  return text;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs kavconvert with `args` (already quoted), no terminal on stdin.
Outcome RunKavconvert(const TempDir& tmp, const std::string& args) {
  const std::string out = tmp.path() + "/out.txt", err = tmp.path() + "/err.txt";
  const std::string command = std::string(KAV_BINARY_DIR) + "/src/app/kavconvert " + args +
                              " </dev/null >" + out + " 2>" + err;
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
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
  for (const char* args : {"", "convert", "convert X --server-name", "convert X --bogus 1",
                           "--prefix", "register extra", "host"}) {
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
