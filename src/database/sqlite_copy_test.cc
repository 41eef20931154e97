#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "fixtures/test_rig.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::vector<std::string>> kOk = {{"ok"}};

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file of a folder with a hash of its bytes; the log's index ("-shm") is left out: it is
// shared memory that every reader of a log takes part in, not content of the project.
std::map<std::string, size_t> Files(const fs::path& folder) {
  std::map<std::string, size_t> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.ends_with("-shm")) continue;
    files[name] = std::hash<std::string>{}(ReadHost(entry.path()));
  }
  return files;
}

// What a reader of the database sees: its journal or log replayed on copies of the files, so that
// the files themselves stay as they are.
std::string ReaderView(const std::string& host) {
  TempDir scratch;
  const std::string copy = scratch.path() + "/view.kav";
  for (const char* beside : {"", "-journal", "-wal"}) {
    if (fs::exists(host + beside)) fs::copy_file(host + beside, copy + beside);
  }
  ExecSql(copy, "PRAGMA schema_version;");
  return DumpDatabase(copy);
}

// Runs `sql` in a child process that then ends without closing the database, as a crashed
// writer does: a transaction left open leaves a hot journal, a log is not checkpointed.
void CrashAfter(const std::string& host, const std::string& sql) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(host.c_str(), &db);
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    ::_exit(rc == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
}

// The copy as a conversion makes it: the engine's snapshot, written by the file system.
void Copy(ProjectDbRig& rig, const std::string& source, const std::string& target) {
  rig.converter().fs().WriteFileFrom(target,
                                     *rig.converter().DatabaseEngine().SnapshotDatabase(source));
}

std::string Count(const std::string& host, const std::string& sql) {
  return QueryRows(host, sql).at(0).at(0);
}

// The copy holds exactly what a reader of the single project sees, passes the integrity check,
// keeps no journal or log of its own, and the single project's files keep every byte.
TEST(SnapshotDatabase, CopiesWhatAReaderSeesAndLeavesTheSourceAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const std::string& host)> prepare;
    // True (1) in the committed state only: not so in the file's bytes without their journal.
    const char* query;
  } cases[] = {
      {"a plain file", [](const std::string&) {}, "SELECT count(*) > 0 FROM TidxTexts"},
      {"a hot journal of a writer that died in its transaction",
       [](const std::string& host) {
         CrashAfter(host,
                    "PRAGMA cache_size = 1; BEGIN; UPDATE TcfgSystem SET Value = 'HALF';"
                    "UPDATE TidxTexts SET Text = hex(randomblob(600)); DELETE FROM TidxGroups;");
         ASSERT_TRUE(fs::exists(host + "-journal"));
       },
       "SELECT (SELECT count(*) FROM TcfgSystem WHERE Value = 'HALF') = 0 AND "
       "(SELECT count(*) FROM TidxGroups) > 0"},
      {"a log with commits not checkpointed",
       [](const std::string& host) {
         ExecSql(host, "PRAGMA journal_mode = WAL;");
         CrashAfter(host,
                    "PRAGMA wal_autocheckpoint = 0; UPDATE TidxTexts SET Text = 'logged';"
                    "DELETE FROM TidxGroups;");
         ASSERT_GT(fs::file_size(host + "-wal"), 0u);
       },
       "SELECT count(*) = (SELECT count(*) FROM TidxTexts) AND (SELECT count(*) FROM TidxGroups) = "
       "0 "
       "FROM TidxTexts WHERE Text = 'logged'"},
      {"a read-only file",
       [](const std::string& host) { fs::permissions(host, fs::perms::owner_read); },
       "SELECT count(*) > 0 FROM TidxTexts"},
  };
  // Nothing of the copy is left in the temporary folder.
  TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  for (const Case& c : cases) {
    ProjectDbRig rig;
    const std::string source = rig.Build();
    const std::string host = rig.Host(source);
    c.prepare(host);
    fs::create_directories(rig.Host("C:\\Out"));
    const std::string expected = ReaderView(host);
    const auto before = Files(fs::path(host).parent_path());

    Copy(rig, source, "C:\\Out\\Copy.kav");

    const std::string copy = rig.Host("C:\\Out\\Copy.kav");
    EXPECT_EQ(Files(fs::path(host).parent_path()), before) << c.what;
    EXPECT_EQ(DumpDatabase(copy), expected) << c.what;
    EXPECT_EQ(Count(copy, c.query), "1") << c.what;
    EXPECT_EQ(QueryRows(copy, "PRAGMA integrity_check"), kOk) << c.what;
    // One file of its own, in rollback mode, and no temporary beside it.
    EXPECT_EQ(QueryRows(copy, "PRAGMA journal_mode"),
              (std::vector<std::vector<std::string>>{{"delete"}}))
        << c.what;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(rig.Host("C:\\Out"))) {
      names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Copy.kav"}) << c.what;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("kav-copy-"))
          << c.what << ": " << entry.path() << " left behind";
    }
  }
  ::unsetenv("TMPDIR");
}

TEST(SnapshotDatabase, ReplacesAnOlderCopy) {
  ProjectDbRig rig;
  const std::string source = rig.Build();
  fs::create_directories(rig.Host("C:\\Out"));
  std::ofstream(rig.Host("C:\\Out\\Copy.kav")) << "an older file";
  Copy(rig, source, "C:\\Out\\Copy.kav");
  EXPECT_EQ(DumpDatabase(rig.Host("C:\\Out\\Copy.kav")), DumpDatabase(rig.Host(source)));
}

TEST(SnapshotDatabase, ASourceThatIsNoDatabaseIsAnErrorAndNothingIsWritten) {
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file
    std::string message;
  } cases[] = {
      {"missing", nullptr, "3024 Database file not found: C:\\Projects\\Single.kav"},
      {"text", "not a database",
       "3343 Unrecognised database format: C:\\Projects\\Single.kav (file is not a database)"},
  };
  for (const Case& c : cases) {
    ProjectDbRig rig;
    fs::create_directories(rig.Host("C:\\Projects"));
    fs::create_directories(rig.Host("C:\\Out"));
    if (c.content != nullptr) std::ofstream(rig.Host("C:\\Projects\\Single.kav")) << c.content;
    std::string message = "(no error)";
    try {
      Copy(rig, "C:\\Projects\\Single.kav", "C:\\Out\\Copy.kav");
    } catch (const RuntimeError& e) {
      message = std::to_string(e.number()) + " " + e.description();
    }
    EXPECT_EQ(message, c.message) << c.what;
    EXPECT_TRUE(fs::is_empty(rig.Host("C:\\Out"))) << c.what;
  }
}

// Another process commits transaction after transaction while copies are made: every copy is a
// whole committed state (each transaction keeps the two counters equal), never a torn one.
TEST(SnapshotDatabase, AWriterCommittingMeanwhileNeverTearsTheCopy) {
  for (const char* mode : {"DELETE", "WAL"}) {
    ProjectDbRig rig;
    const std::string source = rig.Build();
    const std::string host = rig.Host(source);
    ExecSql(host,
            std::string("PRAGMA journal_mode = ") + mode +
                "; CREATE TABLE Pair (a INTEGER, b INTEGER); INSERT INTO Pair VALUES (0, 0);");
    fs::create_directories(rig.Host("C:\\Out"));
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      sqlite3* db = nullptr;
      sqlite3_open(host.c_str(), &db);
      sqlite3_busy_timeout(db, 10000);
      while (true) {
        sqlite3_exec(db,
                     "BEGIN IMMEDIATE; UPDATE Pair SET a = a + 1;"
                     "UPDATE TidxTexts SET Text = hex(randomblob(300)) WHERE ID % 8 = 0;"
                     "UPDATE Pair SET b = b + 1; COMMIT;",
                     nullptr, nullptr, nullptr);
        ::usleep(200);
      }
    }
    struct Stop {
      pid_t pid;
      ~Stop() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } stop{writer};
    // The writer has committed once before the copies start.
    for (bool started = false; !started; ::usleep(1000)) {
      try {
        started = QueryRows(host, "SELECT a FROM Pair").at(0).at(0) != "0";
      } catch (const std::exception&) {
        // locked by the writer at this moment
      }
    }
    std::set<std::string> seen;
    for (int i = 0; i < 200 && (i < 10 || seen.size() < 3); ++i) {
      Copy(rig, source, "C:\\Out\\Copy.kav");
      const std::string copy = rig.Host("C:\\Out\\Copy.kav");
      ASSERT_EQ(QueryRows(copy, "PRAGMA integrity_check"), kOk) << mode << " copy " << i;
      const auto pair = QueryRows(copy, "SELECT a, b FROM Pair");
      ASSERT_EQ(pair.at(0).at(0), pair.at(0).at(1)) << mode << " copy " << i;
      seen.insert(pair.at(0).at(0));
    }
    EXPECT_GT(seen.size(), 1u) << mode << ": the writer never committed between the copies";
  }
}

}  // namespace
}  // namespace kav::testing
