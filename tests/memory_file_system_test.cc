// One contract for both file systems: the same calls on the real one over a prefix and on the
// in-memory fake give the same answers and the same errors, so what passes on the fake (the fuzz
// targets) holds on the real one.
#include "fixtures/memory_file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "files/linux_file_system.h"
#include "fixtures/vb_project_builder.h"
#include "runtime/error.h"

namespace kav::testing {
namespace {

// The answer of a call as text: its value, or "error <number> <description>".
std::string Answer(const std::function<std::string()>& call) {
  // Only RuntimeError becomes text. An exception of another type leaves the test body, so the
  // steps after it are not compared.
  try {
    return call();
  } catch (const RuntimeError& e) {
    // Number and description both go into the text, so two errors with the same number but
    // different wording still count as a difference.
    return "error " + std::to_string(e.number()) + " " + e.description();
  }
}

// A step gets the file system by reference and may change it, and what it leaves behind is what
// the next step finds.
struct Step {
  const char* what;
  std::function<std::string(FileSystem&)> call;
};

std::string Bool(bool b) { return b ? "true" : "false"; }

// The order matters: the steps build on one another. C:\Dir comes first, then File.TXT in it, then
// Copy.txt, which is made read-only, refilled, freed and deleted. A step moved or inserted can
// change the answers of those after it. No expected answers stand here, as the real file system
// supplies them.
const Step kSteps[] = {
    {"new folder",
     [](FileSystem& fs) {
       fs.CreateFolder("C:\\Dir");
       return std::string("ok");
     }},
    {"folder again",
     [](FileSystem& fs) {
       fs.CreateFolder("c:\\DIR");
       return std::string("ok");
     }},
    {"folder under a missing one",
     [](FileSystem& fs) {
       fs.CreateFolder("C:\\No\\Dir");
       return std::string("ok");
     }},
    {"write",
     [](FileSystem& fs) {
       // The mixed case of the name is deliberate: later steps ask for the file in other
       // spellings, and "stored name" shows which one was kept.
       fs.WriteFile("C:\\Dir\\File.TXT", "abc");
       return std::string("ok");
     }},
    {"write into a missing folder",
     [](FileSystem& fs) {
       fs.WriteFile("C:\\No\\x.txt", "abc");
       return std::string("ok");
     }},
    {"read in another case", [](FileSystem& fs) { return fs.ReadFile("c:/dir/./file.txt"); }},
    {"read a missing file", [](FileSystem& fs) { return fs.ReadFile("C:\\Dir\\none.txt"); }},
    {"read in a missing folder", [](FileSystem& fs) { return fs.ReadFile("C:\\No\\none.txt"); }},
    {"read a folder", [](FileSystem& fs) { return fs.ReadFile("C:\\Dir"); }},
    {"read no path", [](FileSystem& fs) { return fs.ReadFile("C:\\a*b"); }},
    {"read on an unknown drive", [](FileSystem& fs) { return fs.ReadFile("Q:\\x.txt"); }},
    {"stored name", [](FileSystem& fs) { return fs.ActualName("C:\\DIR\\FILE.txt"); }},
    {"exists",
     [](FileSystem& fs) {
       // The answers are joined without a separator, so their position tells which question
       // differed: file, folder, folder asked as a file, drive root, known drive, unknown drive.
       return Bool(fs.FileExists("C:\\dir\\file.txt")) + Bool(fs.FolderExists("C:\\dir")) +
              Bool(fs.FileExists("C:\\dir")) + Bool(fs.FolderExists("C:\\")) +
              Bool(fs.DriveExists("C:")) + Bool(fs.DriveExists("Q:\\"));
     }},
    {"attributes",
     [](FileSystem& fs) {
       return std::to_string(fs.GetAttributes("C:\\Dir\\File.txt")) + " " +
              std::to_string(fs.GetAttributes("C:\\Dir"));
     }},
    {"attributes of a missing file",
     [](FileSystem& fs) { return std::to_string(fs.GetAttributes("C:\\Dir\\x")); }},
    {"copy",
     [](FileSystem& fs) {
       // Reading the copy back compares its contents as well as the success of the call.
       fs.CopyFile("C:\\Dir\\File.txt", "C:\\Copy.txt");
       return fs.ReadFile("C:\\copy.txt");
     }},
    {"copy onto itself",
     [](FileSystem& fs) {
       fs.CopyFile("C:\\Dir\\File.txt", "C:\\DIR\\file.txt");
       return std::string("ok");
     }},
    {"copy a missing file",
     [](FileSystem& fs) {
       fs.CopyFile("C:\\Dir\\x.txt", "C:\\y.txt");
       return std::string("ok");
     }},
    {"read-only",
     [](FileSystem& fs) {
       // The next three steps need this attribute on Copy.txt.
       fs.SetAttributes("C:\\Copy.txt", attr::kReadOnly);
       return std::to_string(fs.GetAttributes("C:\\Copy.txt"));
     }},
    {"write a read-only file",
     [](FileSystem& fs) {
       fs.WriteFile("C:\\Copy.txt", "x");
       return std::string("ok");
     }},
    {"copy onto a read-only file",
     [](FileSystem& fs) {
       fs.CopyFile("C:\\Dir\\File.txt", "C:\\Copy.txt");
       return std::string("ok");
     }},
    {"delete a read-only file",
     [](FileSystem& fs) {
       fs.DeleteFile("C:\\Copy.txt");
       return std::string("ok");
     }},
    {"writable again and deleted",
     [](FileSystem& fs) {
       // Clearing the attributes first lifts the read-only state for the deletion, and the next
       // step needs the file gone.
       fs.SetAttributes("C:\\Copy.txt", 0);
       fs.DeleteFile("C:\\Copy.txt");
       return Bool(fs.FileExists("C:\\Copy.txt"));
     }},
    {"delete a missing file",
     [](FileSystem& fs) {
       fs.DeleteFile("C:\\Copy.txt");
       return std::string("ok");
     }},
    {"delete a folder",
     [](FileSystem& fs) {
       fs.DeleteFile("C:\\Dir");
       return std::string("ok");
     }},
    {"counts",
     [](FileSystem& fs) {
       // beta is made before Alpha so that the order of the listing shows: order of creation gives
       // "beta,Alpha,", sorting gives "Alpha,beta,".
       fs.CreateFolder("C:\\Dir\\beta");
       fs.CreateFolder("C:\\Dir\\Alpha");
       std::string names;
       for (const std::string& n : fs.SubFolders("C:\\Dir")) names += n + ",";
       return std::to_string(fs.CountFiles("C:\\Dir")) + " " +
              std::to_string(fs.CountSubFolders("C:\\Dir")) + " " + names;
     }},
    {"count a missing folder",
     [](FileSystem& fs) { return std::to_string(fs.CountFiles("C:\\No")); }},
    {"same folder",
     [](FileSystem& fs) {
       // Covers another case with a trailing backslash, a folder against its parent, and a missing
       // folder against itself.
       return Bool(fs.SameFolder("C:\\Dir", "c:\\dir\\")) + Bool(fs.SameFolder("C:\\Dir", "C:\\")) +
              Bool(fs.SameFolder("C:\\No", "C:\\No"));
     }},
    {"host path and back",
     [](FileSystem& fs) {
       // Only the round trip is compared, since the real host path depends on the test's prefix.
       // "none" stands for a host path that maps back to nothing.
       return fs.ToWindowsPath(fs.ToHostPath("c:\\DIR\\alpha")).value_or("none");
     }},
};

// Both file systems live through the whole table, so state builds up equally in each. A mismatch
// does not stop the loop, so later failures may merely follow from the first one.
TEST(MemoryFileSystemTest, AnswersAsTheRealFileSystemDoes) {
  TestDrives drives;
  LinuxFileSystem real(drives.prefix());
  MemoryFileSystem memory("C");
  for (const Step& step : kSteps) {
    const std::string expected = Answer([&] { return step.call(real); });
    const std::string actual = Answer([&] { return step.call(memory); });
    EXPECT_EQ(actual, expected) << step.what;
  }
}

}  // namespace
}  // namespace kav::testing
