#include "files/guarded_file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "files/linux_file_system.h"
#include "files/prefix.h"
#include "fixtures/bytes_content.h"
#include "fixtures/temp_prefix.h"
#include "runtime/error.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A prefix whose C: holds a single project's file, a target with a link out of it and a link to
// the single project's file, and whose D: is another name for C:.
class GuardedFileSystemTest : public ::testing::Test {
 protected:
  GuardedFileSystemTest() : linux_((EnsurePrefix(dir_.path()), dir_.path())), guard_(linux_) {
    const fs::path c = dir_.path() + "/drive_c";
    fs::create_directories(c / "Single");
    fs::create_directories(c / "Out");
    fs::create_directories(c / "Elsewhere");
    std::ofstream(c / "Single/P.vbp") << "Type=Exe\r\n";
    fs::create_directory_symlink(c / "Elsewhere", c / "Out/Link");
    fs::create_symlink(c / "Single/P.vbp", c / "Out/Alias.vbp");
    fs::create_directory_symlink("../drive_c", dir_.path() + "/dosdevices/d:");
    guard_.Protect({"C:\\Single\\P.vbp", "C:\\Single\\P.kav-journal"});
    guard_.KeepWritesInside({"C:\\Out"});
  }

  std::string Failure(const std::function<void()>& write) {
    try {
      write();
    } catch (const RuntimeError& e) {
      return std::to_string(e.number()) + " " + e.description();
    }
    return "";
  }
  fs::path C(const std::string& relative) const { return dir_.path() + "/drive_c/" + relative; }

  testing::TempDir dir_;
  LinuxFileSystem linux_;
  GuardedFileSystem guard_;
};

TEST_F(GuardedFileSystemTest, RefusesWritesToTheSingleProjectAndOutOfTheTargets) {
  const std::string single = " is a file of the single project";
  const std::string outside = " lies outside the target directories (a link leads there)";
  struct Case {
    const char* what;
    std::function<void(FileSystem&)> write;
    std::string message;  // empty: the write is made
  } cases[] = {
      {"the file itself", [](FileSystem& f) { f.WriteFile("C:\\Single\\P.vbp", "x"); },
       "70 Permission denied: C:\\Single\\P.vbp" + single},
      {"another spelling", [](FileSystem& f) { f.WriteFile("c:\\SINGLE\\.\\p.vbp", "x"); },
       "70 Permission denied: c:\\SINGLE\\.\\p.vbp" + single},
      {"another drive",
       [](FileSystem& f) { f.CopyFile("C:\\Out\\Alias.vbp", "D:\\Single\\P.vbp"); },
       "70 Permission denied: D:\\Single\\P.vbp" + single},
      {"a journal not there yet",
       [](FileSystem& f) { f.WriteFile("C:\\Single\\P.kav-journal", "x"); },
       "70 Permission denied: C:\\Single\\P.kav-journal" + single},
      {"filled by its maker",
       [](FileSystem& f) {
         testing::BytesContent content("x");
         f.WriteFileFrom("C:\\Single\\P.kav-journal", content);
       },
       "70 Permission denied: C:\\Single\\P.kav-journal" + single},
      {"filled by its maker through a linked folder",
       [](FileSystem& f) {
         testing::BytesContent content("x");
         f.WriteFileFrom("C:\\Out\\Link\\x.kav", content);
       },
       "70 Permission denied: C:\\Out\\Link\\x.kav" + outside},
      {"its attributes through a link in the target",
       [](FileSystem& f) { f.SetAttributes("C:\\Out\\Alias.vbp", attr::kReadOnly); },
       "70 Permission denied: C:\\Out\\Alias.vbp" + single},
      {"deleting it", [](FileSystem& f) { f.DeleteFile("C:\\Single\\P.vbp"); },
       "70 Permission denied: C:\\Single\\P.vbp" + single},
      {"through a linked folder", [](FileSystem& f) { f.WriteFile("C:\\Out\\Link\\x.txt", "x"); },
       "70 Permission denied: C:\\Out\\Link\\x.txt" + outside},
      {"a folder through a linked folder",
       [](FileSystem& f) { f.CreateFolder("C:\\Out\\Link\\Sub"); },
       "70 Permission denied: C:\\Out\\Link\\Sub" + outside},
      {"beside the target", [](FileSystem& f) { f.WriteFile("C:\\Elsewhere\\x.txt", "x"); },
       "70 Permission denied: C:\\Elsewhere\\x.txt" + outside},
      {"inside the target", [](FileSystem& f) { f.WriteFile("C:\\Out\\ok.txt", "x"); }, ""},
      {"a folder inside the target", [](FileSystem& f) { f.CreateFolder("D:\\Out\\Sub"); }, ""},
      // A write replaces a link in the target, never what it leads to.
      {"over the link itself", [](FileSystem& f) { f.WriteFile("C:\\Out\\Alias.vbp", "z"); }, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure([&] { c.write(guard_); }), c.message) << c.what;
  }
  EXPECT_EQ(ReadHost(C("Single/P.vbp")), "Type=Exe\r\n");
  EXPECT_TRUE(fs::is_empty(C("Elsewhere")));
  EXPECT_FALSE(fs::exists(C("Single/P.kav-journal")));
  EXPECT_EQ(ReadHost(C("Out/Alias.vbp")), "z");
  EXPECT_EQ(::access(C("Single/P.vbp").c_str(), W_OK), 0) << "made read-only";
}

// A copy that may find no source is checked only once its source is found: a missing one is no
// copy anywhere, a present one into a protected file or out of the targets is refused.
TEST_F(GuardedFileSystemTest, ChecksACopyOfASourceThatMayBeMissingOnceItIsFound) {
  const struct {
    const char* source;
    const char* target;
    std::string outcome;  // "copied", "none", or the error
  } cases[] = {
      {"C:\\Out\\none.bas", "C:\\Single\\P.vbp", "none"},
      {"C:\\Out\\none.bas", "C:\\Elsewhere\\x.bas", "none"},
      {"C:\\Single\\P.vbp", "D:\\Single\\p.VBP",
       "70 Permission denied: D:\\Single\\p.VBP is a file of the single project"},
      {"C:\\Single\\P.vbp", "C:\\Out\\Link\\x.vbp",
       "70 Permission denied: C:\\Out\\Link\\x.vbp lies outside the target directories (a link "
       "leads there)"},
      {"C:\\Single\\P.vbp", "C:\\Out\\Copy.vbp", "copied"},
  };
  for (const auto& c : cases) {
    bool copied = false;
    bool found = false;
    const std::string failure = Failure(
        [&] { copied = guard_.CopyFileIfExists(c.source, c.target, [&] { found = true; }); });
    EXPECT_EQ(failure.empty() ? (copied ? "copied" : "none") : failure, c.outcome) << c.target;
    EXPECT_EQ(found, c.outcome == "copied") << c.target;
  }
  // The same copies handed on at once: each checked, and refused only once its source is there.
  fs::remove(C("Out/Copy.vbp"));
  std::vector<FileSystem::CopyRequest> copies;
  for (const auto& c : cases) copies.push_back({c.source, c.target, false, nullptr});
  std::vector<size_t> found;
  guard_.CopyFilesIfExist(copies, [&](size_t i) { found.push_back(i); });
  for (size_t i = 0; i < copies.size(); ++i) {
    const std::string failure =
        copies[i].error ? Failure([&] { std::rethrow_exception(copies[i].error); }) : "";
    EXPECT_EQ(failure.empty() ? (copies[i].copied ? "copied" : "none") : failure, cases[i].outcome)
        << cases[i].target;
  }
  EXPECT_EQ(found, std::vector<size_t>{4});
  EXPECT_EQ(ReadHost(C("Single/P.vbp")), "Type=Exe\r\n");
  EXPECT_EQ(ReadHost(C("Out/Copy.vbp")), "Type=Exe\r\n");
  EXPECT_TRUE(fs::is_empty(C("Elsewhere")));
}

// A protected file that is a link protects what it leads to, whether its folder holds few
// protected files or many (which the guard looks at in one listing).
TEST_F(GuardedFileSystemTest, ProtectsWhatALinkOfTheProjectLeadsToAmongFewOrManyFiles) {
  for (const int files : {2, 40}) {
    SCOPED_TRACE(files);
    const std::string folder = "Many" + std::to_string(files);
    fs::create_directories(C(folder));
    std::vector<std::string> protect;
    for (int i = 0; i < files; ++i) {
      const std::string name = "M" + std::to_string(i) + ".bas";
      // One is missing, one is a link to a file in the target.
      if (i == 1) {
        std::ofstream(C("Out/Real" + std::to_string(files) + ".bas")) << "real";
        fs::create_symlink(C("Out/Real" + std::to_string(files) + ".bas"), C(folder + "/" + name));
      } else if (i != 0) {
        std::ofstream(C(folder + "/" + name)) << "m";
      }
      protect.push_back("C:\\" + folder + "\\" + name);
    }
    guard_.Protect(protect);
    const std::string real = "C:\\Out\\real" + std::to_string(files) + ".BAS";
    EXPECT_EQ(Failure([&] { guard_.WriteFile(real, "x"); }),
              "70 Permission denied: " + real + " is a file of the single project");
    EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Out\\M2.bas", "x"); }), "");
    EXPECT_EQ(ReadHost(C("Out/Real" + std::to_string(files) + ".bas")), "real");
  }
}

// The guard keeps the folders it has resolved: a folder that has since come to lead elsewhere,
// through this port or behind its back, is checked as it stands.
TEST_F(GuardedFileSystemTest, AFolderThatNowLeadsElsewhereIsCheckedAsItStands) {
  const std::string outside = " lies outside the target directories (a link leads there)";
  // The port replaces the link with a folder of its own.
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Out\\Link\\a.txt", "x"); }),
            "70 Permission denied: C:\\Out\\Link\\a.txt" + outside);
  EXPECT_EQ(Failure([&] { guard_.DeleteFile("C:\\Out\\Link"); }), "");
  EXPECT_EQ(Failure([&] { guard_.CreateFolder("C:\\Out\\Link"); }), "");
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Out\\Link\\a.txt", "x"); }), "");
  EXPECT_EQ(ReadHost(C("Out/Link/a.txt")), "x");

  // Another process replaces a folder written into before with a link out of the target.
  fs::create_directories(C("Out/Sub"));
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Out\\Sub\\b.txt", "x"); }), "");
  fs::remove_all(C("Out/Sub"));
  fs::create_directory_symlink(C("Elsewhere"), C("Out/Sub"));
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Out\\Sub\\b.txt", "y"); }),
            "70 Permission denied: C:\\Out\\Sub\\b.txt" + outside);
  EXPECT_TRUE(fs::is_empty(C("Elsewhere")));

  // Folders still missing at a first write are made by another process as links out of the
  // target, the folder itself or one above it.
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Out\\Later\\c.txt", "x"); }).substr(0, 3), "76 ");
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Out\\Deep\\Er\\d.txt", "x"); }).substr(0, 3),
            "76 ");
  fs::create_directory_symlink(C("Elsewhere"), C("Out/Later"));
  fs::create_directories(C("Elsewhere/Er"));
  fs::create_directory_symlink(C("Elsewhere"), C("Out/Deep"));
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Out\\Later\\c.txt", "y"); }),
            "70 Permission denied: C:\\Out\\Later\\c.txt" + outside);
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Out\\Deep\\Er\\d.txt", "y"); }),
            "70 Permission denied: C:\\Out\\Deep\\Er\\d.txt" + outside);
  EXPECT_TRUE(fs::is_empty(C("Elsewhere/Er")));
}

TEST_F(GuardedFileSystemTest, AfterResetEveryWritePasses) {
  guard_.Reset();
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Elsewhere\\x.txt", "x"); }), "");
  EXPECT_EQ(Failure([&] { guard_.WriteFile("C:\\Single\\P.vbp", "changed"); }), "");
  EXPECT_EQ(ReadHost(C("Single/P.vbp")), "changed");
}

}  // namespace
}  // namespace kav
