// A role is built and registered, or neither, with the real executable: a field the single
// project lacks is reported by the step that meets it and the work goes on; a damaged single
// project is refused once, before anything is written; a role whose files cannot be written is
// not registered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/conversion_fixture.h"
#include "fixtures/run_kavconvert.h"
#include "fixtures/temp_prefix.h"

namespace kav::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr char kSingleDb[] = "C:\\Projects\\Single1\\Single1.kav";
constexpr char kClientDb[] = "C:\\Out\\C\\C.kav";
constexpr char kServerDb[] = "C:\\Out\\S\\S.kav";

KavconvertOutcome ConvertAsSC(const TempDir& tmp, const ConversionMachine& m) {
  return RunKavconvert(tmp, "--prefix " + ShellQuote(m.drives.prefix()) +
                                " convert Single1 --yes --server-name S --server-path "
                                "'C:\\Out\\S' --client-name C --client-path 'C:\\Out\\C'");
}

std::optional<std::string> Registered(ConversionMachine& m, const std::string& name) {
  FileRegistryStore fresh(m.drives.prefix());
  return fresh.Read(Hive::kLocalMachine, std::string(kProjectsKey) + "\\" + name, "Path");
}

TEST(RoleOutcome, AMissingFieldIsReportedByItsStepAndBothRolesAreBuiltWhole) {
  struct Case {
    const char* name;
    const char* sql;      // what the single project lacks
    const char* message;  // a line of stderr that says so
  } cases[] = {
      {"TidxTexts without ParentID", "ALTER TABLE TidxTexts DROP COLUMN ParentID",
       "Unknown field ParentID"},
      {"TcfgSystem without Entry", "ALTER TABLE TcfgSystem DROP COLUMN Entry", "Entry"},
  };
  constexpr char kTables[] = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
  // The tables of each role after a clean conversion of the same project.
  Rows clean_client, clean_server;
  {
    ConversionMachine m;
    m.InstallStudio();
    m.AddSingleProject(SingleProjectOptions{});
    TempDir tmp;
    ASSERT_EQ(ConvertAsSC(tmp, m).exit_code, 0);
    clean_client = QueryRows(m.Host(kClientDb), kTables);
    clean_server = QueryRows(m.Host(kServerDb), kTables);
    ASSERT_LT(clean_client.size(), clean_server.size());
  }
  for (const Case& c : cases) {
    ConversionMachine m;
    m.InstallStudio();
    m.AddSingleProject(SingleProjectOptions{});
    ExecSql(m.Host(kSingleDb), c.sql);
    TempDir tmp;
    const KavconvertOutcome o = ConvertAsSC(tmp, m);
    EXPECT_EQ(o.exit_code, 3) << c.name << "\n" << o.err;
    EXPECT_EQ(o.out, "C:S\n") << c.name;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.name << "\n" << o.err;
    // Each role's work is kept, not rolled back to a plain copy of the single project.
    EXPECT_EQ(QueryRows(m.Host(kClientDb), kTables), clean_client) << c.name;
    EXPECT_EQ(QueryRows(m.Host(kServerDb), kTables), clean_server) << c.name;
    EXPECT_EQ(Registered(m, "C"), "C:\\Out\\C") << c.name;
    EXPECT_EQ(Registered(m, "S"), "C:\\Out\\S") << c.name;
  }
}

TEST(RoleOutcome, ADamagedSingleProjectIsRefusedOnceAndNothingIsWritten) {
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject(SingleProjectOptions{});
  // Pages after the first overwritten, as a failing disk leaves them: the header still reads.
  const std::string host = m.Host(kSingleDb);
  const auto size = std::filesystem::file_size(host);
  ASSERT_GT(size, 8192u);
  {
    std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    const std::string junk(size - 4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  const std::string before = SlurpHostFile(host);
  TempDir tmp;
  const KavconvertOutcome o = ConvertAsSC(tmp, m);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(o.out, "");
  // One message, naming the file.
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(o.err.rfind("IsOK: 3343", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("C:\\Projects\\Single1\\Single1.kav"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(m.Host("C:\\Out"))) << o.err;
  EXPECT_EQ(Registered(m, "C"), std::nullopt);
  EXPECT_EQ(Registered(m, "S"), std::nullopt);
  EXPECT_EQ(SlurpHostFile(host), before);
}

TEST(RoleOutcome, ARoleWhoseFilesCannotBeWrittenIsNotRegistered) {
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject(SingleProjectOptions{});
  // The server's project file is a folder in the way: the server's Visual Basic project cannot
  // be written, so the server is no project the studio can open.
  m.files.MakeFolder("C:\\Out\\S\\S.vbp");
  TempDir tmp;
  const KavconvertOutcome o = ConvertAsSC(tmp, m);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(Registered(m, "C"), "C:\\Out\\C") << o.err;
  EXPECT_EQ(Registered(m, "S"), std::nullopt) << o.err;
  // Its account, in its folder, says it was not built.
  const std::string account = SlurpHostFile(m.Host("C:\\Out\\S\\ConversionAccount.json"));
  EXPECT_NE(account.find("\"built\": false"), std::string::npos) << account;
}

}  // namespace
}  // namespace kav::testing
