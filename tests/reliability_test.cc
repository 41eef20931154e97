// kavconvert as a hostile or unlucky user runs it: targets that are the single project's member
// folders, a single project whose database is in use or damaged, registry files that are no
// files, a link out of a target, and several runs at once. Each run must end (a bound catches a
// hang), say what went wrong, leave every file outside the targets as it was, and leave new
// databases that pass SQLite's integrity check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/conversion_fixture.h"
#include "fixtures/project_db_builder.h"
#include "fixtures/temp_prefix.h"
#include "texts/text_table.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;

// A run that is still going after this long hangs.
constexpr int kBoundSeconds = 120;
const std::vector<std::vector<std::string>> kIntact = {{"ok"}};

struct Outcome {
  int exit_code;
  std::string out, err;
};

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Command(const std::string& prefix, const std::string& args, const std::string& out,
                    const std::string& err) {
  return "timeout " + std::to_string(kBoundSeconds) + " " + std::string(KAV_BINARY_DIR) +
         "/src/app/kavconvert --prefix " + Quote(prefix) + " " + args + " </dev/null >" +
         Quote(out) + " 2>" + Quote(err);
}

Outcome RunKavconvert(const std::string& prefix, const std::string& args) {
  TempDir tmp;
  const std::string out = tmp.path() + "/out", err = tmp.path() + "/err";
  const int status = std::system(Command(prefix, args, out, err).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadHost(out), ReadHost(err)};
}

std::string ConvertArgs(const std::string& server_path, const std::string& client_path,
                        const std::string& client_name = "C1") {
  return "convert Single1 --server-name S1 --server-path " + Quote(server_path) +
         " --client-name " + Quote(client_name) + " --client-path " + Quote(client_path) + " --yes";
}

// Every file on drive C: outside the targets' folder, with a hash of its bytes (a link: where
// it leads), but those whose paths begin with `skip`. A log's index ("-shm") is shared memory of
// its readers, not content.
std::map<std::string, size_t> Outside(const ConversionMachine& m, const std::string& skip) {
  std::map<std::string, size_t> files;
  const fs::path root = m.Host("C:\\");
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string relative = it->path().lexically_relative(root);
    if (relative == "Out" || relative.starts_with("Out/")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!skip.empty() && relative.starts_with(skip)) continue;
    if (relative.ends_with("-shm")) continue;
    if (it->is_symlink()) {
      files[relative] = std::hash<std::string>{}("link:" + fs::read_symlink(it->path()).string());
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      files[relative] = std::hash<std::string>{}(ReadHost(it->path()));
    }
  }
  return files;
}

// Runs `sql` on the database in a child process that then ends without closing it, as a writer
// that crashed does.
void CrashAfter(const std::string& host, const std::string& sql) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(host.c_str(), &db);
    ::_exit(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
}

std::string One(const std::string& host, const std::string& sql) {
  return QueryRows(host, sql).at(0).at(0);
}

struct Scene {
  Scene() {
    m.InstallStudio();
    m.AddSingleProject({});
  }
  std::string Single() const { return m.Host("C:\\Projects\\Single1\\Single1.kav"); }
  std::string Group() const { return m.Host("C:\\Projects\\Single1\\Single1.vbg"); }
  ConversionMachine m;
};

std::string German(int id, const std::vector<std::string>& values) {
  TextTable texts;
  texts.set_language_id(1031);
  texts.FillTextTable();
  return texts.GetResourceText(id, values);
}

TEST(Reliability, EachHostileCaseEndsSaysWhatWentWrongAndTouchesNothingOutside) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> prepare;
    std::string server_path = "C:\\Out\\Server";
    std::string client_path = "C:\\Out\\Client";
    std::string client_name = "C1";
    std::set<int> exits;  // the exit codes that are right (3: converted with messages)
    std::string message;  // a text stderr must hold; empty: none asked for
    std::function<void(Scene&)> check = {};
    bool damaged_source = false;  // the copies are as damaged as the single project
  };
  const std::string member = "C:\\Projects\\Single1\\..\\Tools\\Tools.vbp";
  Case cases[] = {
      {"a member's folder as a subfolder of the client directory",
       [](Scene& s) {
         s.m.files.WriteProject({.folder = "C:\\Projects\\Tools", .name = "Tools"});
         std::ofstream(s.Group(), std::ios::app) << "Project=..\\Tools\\Tools.vbp\r\n";
       },
       "C:\\Out\\Server",
       "C:\\Projects",
       "C1",
       {1},
       "Information: " + German(820, {"C:\\Projects\\Tools", member})},
      {"a member's folder as the client directory, the client named like the member",
       [](Scene&) {},
       "C:\\Out\\Server",
       "C:\\Projects\\Shared",
       "Tools",
       {1},
       "Information: " +
           German(820, {"C:\\Projects\\Shared", "C:\\Projects\\Single1\\..\\Shared\\Tools.vbp"})},
      {"a member's folder as the server directory",
       [](Scene&) {},
       "C:\\Projects\\Single1\\Lib",
       "C:\\Out\\Client",
       "C1",
       {1},
       "Information: " +
           German(820, {"C:\\Projects\\Single1\\Lib", "C:\\Projects\\Single1\\Lib\\Lib.vbp"})},
      {"a hot journal of a writer that died",
       [](Scene& s) {
         CrashAfter(s.Single(),
                    "PRAGMA cache_size = 1; BEGIN; UPDATE TcfgSystem SET Value = 'HALF';"
                    "UPDATE TidxTexts SET Text = hex(randomblob(600)); DELETE FROM TidxGroups;");
         ASSERT_TRUE(fs::exists(s.Single() + "-journal"));
       },
       "C:\\Out\\Server",
       "C:\\Out\\Client",
       "C1",
       {0},
       "",
       [](Scene& s) {
         for (const char* db : {"C:\\Out\\Server\\S1.kav", "C:\\Out\\Client\\C1.kav"}) {
           const std::string host = s.m.Host(db);
           EXPECT_EQ(One(host, "SELECT count(*) FROM TcfgSystem WHERE Value = 'HALF'"), "0") << db;
           EXPECT_NE(One(host, "SELECT count(*) FROM TidxGroups"), "0") << db;
         }
       }},
      {"a log whose commits are not checkpointed",
       [](Scene& s) {
         ExecSql(s.Single(), "PRAGMA journal_mode = WAL;");
         CrashAfter(
             s.Single(),
             "PRAGMA wal_autocheckpoint = 0; UPDATE TidxTexts SET Text = Text || ' logged';");
         ASSERT_GT(fs::file_size(s.Single() + "-wal"), 0u);
       },
       "C:\\Out\\Server",
       "C:\\Out\\Client",
       "C1",
       {0},
       "",
       [](Scene& s) {
         const std::string server = s.m.Host("C:\\Out\\Server\\S1.kav");
         EXPECT_EQ(One(server, "SELECT count(*) FROM TidxTexts WHERE Text NOT LIKE '% logged'"),
                   "0");
         EXPECT_NE(One(server, "SELECT count(*) FROM TidxTexts"), "0");
       }},
      {"a damaged project database, cut short",
       [](Scene& s) { fs::resize_file(s.Single(), fs::file_size(s.Single()) * 3 / 5); },
       "C:\\Out\\Server",
       "C:\\Out\\Client",
       "C1",
       {1},
       "Unrecognised database format: ",
       [](Scene&) {},
       true},
      {"a FIFO as the machine's registry file",
       [](Scene& s) {
         const std::string hive = s.m.drives.prefix() + "/system.reg";
         fs::remove(hive);
         ASSERT_EQ(::mkfifo(hive.c_str(), 0644), 0);
       },
       "C:\\Out\\Server",
       "C:\\Out\\Client",
       "C1",
       {1},
       "Registry file is not a regular file: "},
      {"a link to /dev/zero as the machine's registry file",
       [](Scene& s) {
         const std::string hive = s.m.drives.prefix() + "/system.reg";
         fs::remove(hive);
         fs::create_symlink("/dev/zero", hive);
       },
       "C:\\Out\\Server",
       "C:\\Out\\Client",
       "C1",
       {1},
       "Registry file is not a regular file: "},
      {"a link in the client directory to a folder outside",
       [](Scene& s) {
         s.m.files.MakeFolder("C:\\Elsewhere");
         s.m.files.MakeFolder("C:\\Out\\Client");
         fs::create_directory_symlink(s.m.Host("C:\\Elsewhere"), s.m.Host("C:\\Out\\Client\\Lib"));
       },
       "C:\\Out\\Server",
       "C:\\Out\\Client",
       "C1",
       {0, 3},
       "lies outside the target directories (a link leads there)",
       [](Scene& s) {
         EXPECT_TRUE(fs::is_empty(s.m.Host("C:\\Elsewhere")));
         const std::string group = ReadHost(s.m.Host("C:\\Out\\Client\\C1.vbg"));
         EXPECT_EQ(group.find("Lib"), std::string::npos) << group;
         EXPECT_NE(group.find("Project=Tools\\Tools.vbp"), std::string::npos) << group;
       }},
  };
  for (Case& c : cases) {
    Scene s;
    c.prepare(s);
    const auto before = Outside(s.m, "");
    const Outcome o = RunKavconvert(s.m.drives.prefix(),
                                    ConvertArgs(c.server_path, c.client_path, c.client_name));
    EXPECT_TRUE(c.exits.contains(o.exit_code)) << c.what << ": exit " << o.exit_code << "\n"
                                               << o.err;
    if (!c.message.empty()) {
      EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ":\n" << o.err;
    }
    EXPECT_EQ(Outside(s.m, ""), before) << c.what << ": a file outside the targets changed";
    for (const char* db : {"C:\\Out\\Server\\S1.kav", "C:\\Out\\Client\\C1.kav"}) {
      if (!c.damaged_source && fs::exists(s.m.Host(db))) {
        EXPECT_EQ(QueryRows(s.m.Host(db), "PRAGMA integrity_check"), kIntact) << c.what << db;
      }
    }
    if (c.check) c.check(s);
  }
}

// Another program commits transaction after transaction into the single project while it is
// converted: the conversion waits for each commit, or fails saying so; the copies are whole.
TEST(Reliability, AWriterCommittingDuringTheConversionNeverTearsTheCopies) {
  Scene s;
  const auto before = Outside(s.m, "Projects/Single1/Single1.kav");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(s.Single().c_str(), &db);
    sqlite3_busy_timeout(db, 10000);
    while (true) {
      sqlite3_exec(db,
                   "BEGIN IMMEDIATE;"
                   "UPDATE TidxTexts SET Text = (SELECT hex(randomblob(200))) WHERE ID % 5 = 0;"
                   "COMMIT;",
                   nullptr, nullptr, nullptr);
      ::usleep(500);
    }
  }
  // The writer has committed once before the conversion starts.
  for (bool started = false; !started; ::usleep(1000)) {
    try {
      started =
          One(s.Single(), "SELECT count(DISTINCT Text) FROM TidxTexts WHERE ID % 5 = 0") == "1";
    } catch (const std::exception&) {
      // locked by the writer at this moment
    }
  }
  const Outcome o =
      RunKavconvert(s.m.drives.prefix(), ConvertArgs("C:\\Out\\Server", "C:\\Out\\Client"));
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);

  if (o.exit_code != 0) {
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_NE(o.err.find("is being written by another program"), std::string::npos) << o.err;
  }
  EXPECT_EQ(Outside(s.m, "Projects/Single1/Single1.kav"), before);
  for (const char* db : {"C:\\Out\\Server\\S1.kav", "C:\\Out\\Client\\C1.kav"}) {
    if (!fs::exists(s.m.Host(db))) continue;
    EXPECT_EQ(QueryRows(s.m.Host(db), "PRAGMA integrity_check"), kIntact) << db;
  }
  // Each transaction gives every fifth text one new value: a copy made of two states shows two.
  const std::string server = s.m.Host("C:\\Out\\Server\\S1.kav");
  if (fs::exists(server)) {
    EXPECT_EQ(One(server, "SELECT count(DISTINCT Text) FROM TidxTexts WHERE ID % 5 = 0"), "1");
    EXPECT_NE(One(server, "SELECT count(*) FROM TidxTexts WHERE ID % 5 = 0"), "0");
  }
}

// Eight runs started at once into the same new targets, again and again: each ends as one clean
// run would, or is refused because another holds the targets; never a mixed project, and
// making the new parent folder that another run has just made is no error.
TEST(Reliability, EightRunsAtOnceIntoOneTargetEndCleanOrRefused) {
  Scene s;
  for (int round = 0; round < 3; ++round) {
    const std::string parent = "C:\\Round" + std::to_string(round);
    const std::string server = parent + "\\Server", client = parent + "\\Client";
    TempDir tmp;
    std::vector<pid_t> runs;
    // Every other run names the targets by their host paths: another name for the same folders.
    const std::string host_parent =
        fs::canonical(s.m.Host("C:\\")).string() + "/Round" + std::to_string(round);
    for (int i = 0; i < 8; ++i) {
      const std::string args = i % 2 == 0
                                   ? ConvertArgs(server, client)
                                   : ConvertArgs(host_parent + "/Server", host_parent + "/Client");
      const std::string command =
          Command(s.m.drives.prefix(), args, tmp.path() + "/out" + std::to_string(i),
                  tmp.path() + "/err" + std::to_string(i));
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      runs.push_back(pid);
    }
    int converted = 0;
    for (int i = 0; i < 8; ++i) {
      int status = 0;
      ASSERT_EQ(::waitpid(runs[i], &status, 0), runs[i]);
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      const std::string err = ReadHost(tmp.path() + "/err" + std::to_string(i));
      if (code == 0) {
        ++converted;
      } else {
        EXPECT_EQ(code, 1) << "round " << round << " run " << i << ":\n" << err;
        EXPECT_NE(err.find("schreibt gerade eine andere Konvertierung"), std::string::npos)
            << "round " << round << " run " << i << ":\n"
            << err;
      }
      EXPECT_EQ(err.find("CreatePath"), std::string::npos) << err;
    }
    EXPECT_GE(converted, 1) << "round " << round;
    std::printf("round %d: %d of 8 runs converted, the others were refused\n", round, converted);
    const std::string client_db = s.m.Host(client + "\\C1.kav");
    const std::string server_db = s.m.Host(server + "\\S1.kav");
    EXPECT_EQ(QueryRows(client_db, "PRAGMA integrity_check"), kIntact);
    EXPECT_EQ(QueryRows(server_db, "PRAGMA integrity_check"), kIntact);
    EXPECT_EQ(One(client_db,
                  "SELECT count(*) FROM TcfgSystem WHERE Section = 'ClientConfig' AND "
                  "Entry = 'ServerProject'"),
              "1");
    const std::string group = ReadHost(s.m.Host(client + "\\C1.vbg"));
    EXPECT_EQ(group,
              "VBGROUP 5.0\r\nStartupProject=C1.vbp\r\nProject=Lib\\Lib.vbp\r\n"
              "Project=Tools\\Tools.vbp\r\n")
        << "round " << round;
  }
}

}  // namespace
}  // namespace kav::testing
