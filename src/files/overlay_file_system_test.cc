#include "files/overlay_file_system.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "database/sqlite_engine.h"
#include "files/linux_file_system.h"
#include "files/prefix.h"
#include "fixtures/bytes_content.h"
#include "fixtures/temp_prefix.h"
#include "runtime/error.h"

namespace kav {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void WriteHost(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every file of a folder tree with its bytes and permissions, and every folder.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[rel] = "link";
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      tree[rel] = "folder";
    } else {
      tree[rel] = std::to_string(static_cast<int>(fs::status(it->path()).permissions())) + ":" +
                  ReadHost(it->path().string());
    }
  }
  return tree;
}

// A prefix with a few files: C:\p\a.txt, C:\p\ro.txt (read-only), C:\p\sub\b.txt.
struct Machine {
  Machine() : fs((EnsurePrefix(dir.path()), dir.path())) {
    WriteHost(dir.path() + "/drive_c/p/a.txt", "alpha\r\n");
    WriteHost(dir.path() + "/drive_c/p/ro.txt", "read only");
    fs::permissions(dir.path() + "/drive_c/p/ro.txt", fs::perms(0444));
    WriteHost(dir.path() + "/drive_c/p/sub/b.txt", "beta");
  }
  TempDir dir;
  LinuxFileSystem fs;
};

// What a step of a script observed: a value, or the error number it raised.
std::string Outcome(const std::function<std::string()>& step) {
  try {
    return step();
  } catch (const RuntimeError& e) {
    return "error " + std::to_string(e.number());
  }
}

// Everything a conversion can ask of the file system about the paths of the scripts.
std::string Look(FileSystem& f) {
  std::string seen;
  for (const char* path : {"C:\\p\\a.txt", "C:\\p\\ro.txt", "C:\\p\\sub\\b.txt", "C:\\p\\new.txt",
                           "C:\\p\\NEW.TXT", "C:\\p\\n\\x.txt", "C:\\p\\n", "C:\\p\\N"}) {
    seen += std::string(path) + " file " + std::to_string(f.FileExists(path)) + " folder " +
            std::to_string(f.FolderExists(path)) + " attr " +
            Outcome([&] { return std::to_string(f.GetAttributes(path)); }) + " read " +
            Outcome([&] { return f.ReadFile(path); }) + " name " +
            Outcome([&] { return f.ActualName(path); }) + "\n";
  }
  for (const char* folder : {"C:\\p", "C:\\p\\n", "C:\\p\\sub"}) {
    seen += std::string(folder) + " files " +
            Outcome([&] { return std::to_string(f.CountFiles(folder)); }) + " folders " +
            Outcome([&] {
              std::string names;
              for (const std::string& n : f.SubFolders(folder)) names += n + ",";
              return names;
            }) +
            "\n";
  }
  seen += "same " + std::to_string(f.SameFolder("C:\\p\\n", "c:\\P\\N\\")) +
          std::to_string(f.SameFolder("C:\\p", "C:\\p\\sub")) + "\n";
  return seen;
}

struct Script {
  const char* name;
  std::vector<std::function<void(FileSystem&)>> steps;
};

const Script kScripts[] = {
    {"write and rewrite",
     {[](FileSystem& f) { f.WriteFile("C:\\p\\new.txt", "one"); },
      [](FileSystem& f) { f.WriteFile("C:\\p\\NEW.txt", "two"); },
      [](FileSystem& f) { f.WriteFile("C:\\p\\a.txt", "changed"); }}},
    {"copy over and onto itself",
     {[](FileSystem& f) { f.CopyFile("C:\\p\\ro.txt", "C:\\p\\new.txt"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\a.txt", "C:\\p\\new.txt"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\a.txt", "C:\\P\\A.TXT"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\missing.txt", "C:\\p\\new.txt"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\a.txt", "C:\\p\\ro.txt"); }}},
    {"folders",
     {[](FileSystem& f) { f.CreateFolder("C:\\p\\n"); },
      [](FileSystem& f) { f.CreateFolder("C:\\p\\N"); },
      [](FileSystem& f) { f.CreateFolder("C:\\p\\q\\r"); },
      [](FileSystem& f) { f.WriteFile("C:\\p\\n\\x.txt", "in new"); },
      [](FileSystem& f) { f.WriteFile("C:\\p\\gone\\x.txt", "nowhere"); }}},
    {"attributes",
     {[](FileSystem& f) { f.SetAttributes("C:\\p\\ro.txt", 0); },
      [](FileSystem& f) { f.WriteFile("C:\\p\\ro.txt", "now writable"); },
      [](FileSystem& f) { f.SetAttributes("C:\\p\\a.txt", attr::kReadOnly); },
      [](FileSystem& f) { f.WriteFile("C:\\p\\a.txt", "refused"); },
      [](FileSystem& f) { f.DeleteFile("C:\\p\\a.txt"); }}},
    {"copies in a new folder",
     {[](FileSystem& f) { f.CreateFolder("C:\\p\\n"); },
      [](FileSystem& f) { f.WriteFile("C:\\p\\new.txt", "one"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\new.txt", "C:\\p\\n\\x.txt"); },
      [](FileSystem& f) { f.WriteFile("C:\\p\\new.txt", "two"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\a.txt", "C:/P/N/X.TXT"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\n\\x.txt", "C:\\p\\new.txt"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\a.txt", "C:\\p\\n"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\n", "C:\\p\\new.txt"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\a.txt", "C:\\p\\gone\\x.txt"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\ro.txt", "C:\\p\\n\\r.txt"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\a.txt", "C:\\p\\n\\r.txt"); }}},
    {"delete and write again",
     {[](FileSystem& f) { f.DeleteFile("C:\\p\\sub\\b.txt"); },
      [](FileSystem& f) { f.DeleteFile("C:\\p\\sub\\b.txt"); },
      [](FileSystem& f) { f.WriteFile("C:\\p\\sub\\B.txt", "again"); },
      [](FileSystem& f) { f.DeleteFile("C:\\p\\a.txt"); },
      [](FileSystem& f) { f.CopyFile("C:\\p\\a.txt", "C:\\p\\x.txt"); }}},
};

// The overlay answers every question as the real file system answers it after the same calls,
// and the machine under it stays byte for byte as it was.
TEST(OverlayFileSystemTest, AnswersAsTheRealOneAndLeavesItAsItWas) {
  for (const Script& script : kScripts) {
    SCOPED_TRACE(script.name);
    Machine real, under;
    const auto before = Tree(under.dir.path());
    TempDir scratch;
    OverlayFileSystem overlay(under.fs, scratch.path());
    ASSERT_EQ(Look(overlay), Look(real.fs));
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const std::string want = Outcome([&] {
        script.steps[i](real.fs);
        return std::string("ok");
      });
      const std::string got = Outcome([&] {
        script.steps[i](overlay);
        return std::string("ok");
      });
      EXPECT_EQ(got, want) << "step " << i;
      EXPECT_EQ(Look(overlay), Look(real.fs)) << "after step " << i;
    }
    EXPECT_EQ(Tree(under.dir.path()), before);
  }
}

// A copy of an unchanged file costs no scratch file until an engine asks for the copy's host
// path, which then gets bytes of its own.
TEST(OverlayFileSystemTest, ACopyTakesAFileOfItsOwnOnlyWhenItsHostPathIsAskedFor) {
  Machine under;
  TempDir scratch;
  OverlayFileSystem overlay(under.fs, scratch.path());
  const auto before = Tree(under.dir.path());
  overlay.CreateFolder("C:\\p\\n");
  overlay.CopyFile("C:\\p\\a.txt", "C:\\p\\n\\x.txt");
  overlay.CopyFile("C:\\p\\n\\x.txt", "C:\\p\\y.txt");
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  EXPECT_EQ(overlay.ReadFile("C:\\p\\y.txt"), "alpha\r\n");
  EXPECT_EQ(overlay.ReadOnlyOrigin("C:\\p\\n\\x.txt"), "");

  const std::string host = overlay.ToHostPath("C:\\p\\n\\x.txt");
  EXPECT_EQ(fs::path(host).parent_path(), fs::path(scratch.path()));
  WriteHost(host, "changed by an engine");
  EXPECT_EQ(overlay.ReadFile("C:\\p\\n\\x.txt"), "changed by an engine");
  EXPECT_EQ(overlay.ReadFile("C:\\p\\y.txt"), "alpha\r\n");
  EXPECT_EQ(Tree(under.dir.path()), before);
}

// The machine with an overlay on it and an engine on the overlay.
struct EngineOnOverlay {
  Machine under;
  TempDir scratch;
  OverlayFileSystem overlay{under.fs, scratch.path()};
  SqliteEngine engine{overlay};
};

// A database opened through the overlay is the scratch copy: the engine's changes and its
// journal stay out of the machine, and the overlay reads the changed file back.
TEST(OverlayFileSystemTest, ADatabaseIsChangedOnlyInTheScratchFolder) {
  EngineOnOverlay rig;
  auto& [under, scratch, overlay, engine] = rig;
  (void)scratch;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((under.dir.path() + "/drive_c/p/single.kav").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE T (ID INTEGER PRIMARY KEY, V TEXT)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const auto before = Tree(under.dir.path());
  overlay.CopyFile("C:\\p\\single.kav", "C:\\p\\copy.kav");
  auto db = engine.OpenDatabase("C:\\p\\copy.kav");
  auto rows = db->OpenRecordset("T");
  rows->AddNew();
  rows->SetField("V", Value::Text("added"));
  rows->Update();
  rows->Close();
  db->DeleteTableDef("T");
  db->Close();
  EXPECT_EQ(Tree(under.dir.path()), before);
  EXPECT_NE(overlay.ReadFile("C:\\p\\copy.kav"), overlay.ReadFile("C:\\p\\single.kav"));
  auto again = engine.OpenDatabase("C:\\p\\copy.kav");
  EXPECT_EQ(again->TableDefs().size(), 0u);
  again->Close();
}

// The host path of a real file is a scratch copy of every byte, with a journal and a log beside
// it taken along (SQLite reads the copy as the original), and one left there by an earlier copy
// is not: a real file without them gets none. A copy of a copy reads as its source.
TEST(OverlayFileSystemTest, AHostPathIsACopyWithTheJournalAndLogBesideIt) {
  Machine under;
  TempDir scratch;
  OverlayFileSystem overlay(under.fs, scratch.path());
  std::string large(300000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  const std::string real = under.dir.path() + "/drive_c/p/";
  WriteHost(real + "big.kav", large);
  WriteHost(real + "big.kav-journal", "journal bytes");
  WriteHost(real + "big.kav-wal", "log bytes");
  WriteHost(real + "plain.kav", "plain");
  const auto before = Tree(under.dir.path());

  const std::string big = overlay.ToHostPath("C:\\p\\big.kav");
  EXPECT_TRUE(big.starts_with(scratch.path() + "/")) << big;
  EXPECT_EQ(ReadHost(big), large);
  EXPECT_EQ(ReadHost(big + "-journal"), "journal bytes");
  EXPECT_EQ(ReadHost(big + "-wal"), "log bytes");

  const std::string plain = overlay.ToHostPath("C:\\p\\plain.kav");
  EXPECT_EQ(ReadHost(plain), "plain");
  EXPECT_FALSE(fs::exists(plain + "-journal")) << plain;
  EXPECT_FALSE(fs::exists(plain + "-wal")) << plain;

  overlay.CopyFile("C:\\p\\big.kav", "C:\\p\\copy.kav");
  EXPECT_EQ(overlay.ReadFile("C:\\p\\copy.kav"), large);
  EXPECT_EQ(Tree(under.dir.path()), before);
}

// Content whose maker names its origin is taken as that file: nothing is written, not even into
// the scratch folder, and an engine is told where to read. Other content is written there.
TEST(OverlayFileSystemTest, ContentWithAnOriginIsReadFromItAndNeverCopied) {
  Machine under;
  TempDir scratch;
  OverlayFileSystem overlay(under.fs, scratch.path());
  const std::string origin = under.dir.path() + "/drive_c/p/a.txt";
  const auto before = Tree(under.dir.path());

  testing::BytesContent named("not written", origin);
  overlay.WriteFileFrom("C:\\p\\copy.txt", named);
  EXPECT_EQ(named.writes, 0);
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  EXPECT_EQ(overlay.ReadOnlyOrigin("C:\\P\\COPY.TXT"), origin);
  EXPECT_EQ(overlay.ReadFile("C:\\p\\copy.txt"), "alpha\r\n");
  EXPECT_TRUE(overlay.FileExists("C:\\p\\copy.txt"));
  // A copy of it is a copy of the origin; a path the overlay did not take so names none.
  overlay.CopyFile("C:\\p\\copy.txt", "C:\\p\\second.txt");
  EXPECT_EQ(overlay.ReadFile("C:\\p\\second.txt"), "alpha\r\n");
  EXPECT_EQ(overlay.ReadOnlyOrigin("C:\\p\\second.txt"), "");
  // A real file the overlay has not touched is its own origin; a missing one has none.
  EXPECT_EQ(overlay.ReadOnlyOrigin("C:\\p\\a.txt"), origin);
  EXPECT_EQ(overlay.ReadOnlyOrigin("C:\\p\\missing.txt"), "");

  testing::BytesContent unnamed("made");
  overlay.WriteFileFrom("C:\\p\\copy.txt", unnamed);
  EXPECT_EQ(unnamed.writes, 1);
  EXPECT_EQ(overlay.ReadOnlyOrigin("C:\\p\\copy.txt"), "");
  EXPECT_EQ(overlay.ReadFile("C:\\p\\copy.txt"), "made");
  EXPECT_EQ(fs::path(unnamed.written_to).parent_path(), fs::path(scratch.path()));

  testing::BytesContent refused("x", origin);
  EXPECT_THROW(overlay.WriteFileFrom("C:\\p\\ro.txt", refused), RuntimeError);
  EXPECT_THROW(overlay.WriteFileFrom("C:\\p\\gone\\x.txt", refused), RuntimeError);
  EXPECT_EQ(Tree(under.dir.path()), before);
}

// A project database taken from its origin is worked on in memory: the engine reads the single
// project's file and writes nothing anywhere, yet sees its own changes until it closes.
TEST(OverlayFileSystemTest, ADatabaseTakenFromItsOriginIsChangedOnlyInMemory) {
  EngineOnOverlay rig;
  auto& [under, scratch, overlay, engine] = rig;
  const std::string single = under.dir.path() + "/drive_c/p/single.kav";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(single.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE T (ID INTEGER PRIMARY KEY, V TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 5000) INSERT INTO T (V) SELECT hex(randomblob(50)) FROM n;"
                           "CREATE TABLE U (ID INTEGER PRIMARY KEY);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const auto before = Tree(under.dir.path());
  overlay.WriteFileFrom("C:\\p\\copy.kav", *engine.SnapshotDatabase("C:\\p\\single.kav"));
  ASSERT_EQ(overlay.ReadOnlyOrigin("C:\\p\\copy.kav"), single);

  auto db = engine.OpenDatabase("C:\\p\\copy.kav");
  auto rows = db->OpenRecordset("T");
  int deleted = 0;
  for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext()) {
    if (++deleted % 2 == 0) rows->Delete();
  }
  rows->AddNew();
  rows->SetField("V", Value::Text("added"));
  rows->Update();
  rows->Close();
  db->DeleteTableDef("U");
  EXPECT_EQ(db->TableDefs().size(), 1u);
  rows = db->OpenRecordset("T");
  rows->FindFirst("V = 'added'");
  EXPECT_FALSE(rows->NoMatch());
  rows->Close();
  db->Close();
  EXPECT_EQ(Tree(under.dir.path()), before);
  EXPECT_TRUE(fs::is_empty(scratch.path()));

  // A hot journal that appears beside the origin meanwhile is never played back into it.
  overlay.WriteFileFrom("C:\\p\\again.kav", *engine.SnapshotDatabase("C:\\p\\single.kav"));
  WriteHost(single + "-journal", std::string(512, 'j'));
  const auto with_journal = Tree(under.dir.path());
  try {
    engine.OpenDatabase("C:\\p\\again.kav");
    ADD_FAILURE() << "opened beside a hot journal";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kCannotOpenDatabase) << e.description();
  }
  EXPECT_EQ(Tree(under.dir.path()), with_journal);

  // With a journal or a log beside it, the source is no origin: the overlay takes a copy.
  overlay.WriteFileFrom("C:\\p\\third.kav", *engine.SnapshotDatabase("C:\\p\\single.kav"));
  EXPECT_EQ(overlay.ReadOnlyOrigin("C:\\p\\third.kav"), "");
  EXPECT_FALSE(fs::is_empty(scratch.path()));
}

TEST(ScratchFolderTest, IsMadeOutsideThePrefixAndRemovedWithItsContent) {
  TempDir prefix;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  // A $TMPDIR inside the prefix, or one that cannot take a folder: the scratch folder is made
  // elsewhere all the same.
  for (const std::string& tmpdir : {prefix.path(), prefix.path() + "/sub", std::string("/none")}) {
    std::string path;
    {
      setenv("TMPDIR", tmpdir.c_str(), 1);
      ScratchFolder scratch(prefix.path());
      path = scratch.path();
      EXPECT_FALSE(path.starts_with(prefix.path())) << tmpdir << ": " << path;
      EXPECT_TRUE(fs::is_directory(path)) << tmpdir;
      WriteHost(path + "/inner/file", "x");
    }
    EXPECT_FALSE(fs::exists(path)) << tmpdir;
    EXPECT_TRUE(fs::is_empty(prefix.path())) << tmpdir;
  }
  // Two at once get folders of their own, named with the process and six letters or digits,
  // that only their user may enter.
  setenv("TMPDIR", prefix.path().c_str(), 1);
  {
    ScratchFolder first(prefix.path() + "/elsewhere");
    ScratchFolder second(prefix.path() + "/elsewhere");
    EXPECT_NE(first.path(), second.path());
    for (const ScratchFolder* scratch : {&first, &second}) {
      const std::string name = fs::path(scratch->path()).filename().string();
      const std::string stem = "kavconvert-dry-run-" + std::to_string(::getpid()) + "-";
      ASSERT_TRUE(name.starts_with(stem)) << name;
      const std::string random = name.substr(stem.size());
      EXPECT_EQ(random.size(), 6u) << name;
      EXPECT_EQ(random.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789"),
                std::string::npos)
          << name;
      EXPECT_EQ(fs::status(scratch->path()).permissions(), fs::perms::owner_all) << name;
    }
  }
  EXPECT_TRUE(fs::is_empty(prefix.path()));
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace kav
