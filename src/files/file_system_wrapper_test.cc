/*
 * Checks that FileSystemWrapper hands calls on to its target unchanged, and that a subclass alters
 * just what it overrides. A spy stands in as the target: it records each call as one string of
 * name and arguments, then returns a fixed answer or raises. The first test walks a table whose
 * rows pair that string and the answer, as text, with a lambda that makes the call through the
 * wrapper. The second puts a subclass over the spy and reads the same record to show which calls
 * got through.
 */
#include "files/file_system_wrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/error.h"

namespace kav {
namespace {

// Notes every call with its arguments and answers each with a value no other call gives, so that
// a call forwarded to the wrong method, with the wrong arguments, or answered by the wrapper
// itself shows.
class SpyFileSystem : public FileSystem {
 public:
  // In the order the calls arrive, and never cleared, so a test that wants an empty record needs a
  // new spy.
  std::vector<std::string> calls;

  // The comma operator runs Note first and then yields the answer. The yes/no queries all answer
  // true, so it is the recorded name that tells them apart.
  bool FileExists(std::string_view path) override { return Note("FileExists", path), true; }
  bool FolderExists(std::string_view path) override { return Note("FolderExists", path), true; }
  bool DriveExists(std::string_view path) override { return Note("DriveExists", path), true; }
  bool DriveReady(std::string_view path) override { return Note("DriveReady", path), true; }
  std::vector<DriveInfo> Drives() override {
    Note("Drives", "");
    return {{'Q', "/q", false}};
  }
  uint32_t GetAttributes(std::string_view path) override {
    Note("GetAttributes", path);
    // 90 in decimal, which is how std::to_string gives it to the table's row.
    return 0x5a;
  }
  void SetAttributes(std::string_view path, uint32_t attributes) override {
    Note("SetAttributes", std::string(path) + "," + std::to_string(attributes));
  }
  void CopyFile(std::string_view source, std::string_view target) override {
    // Source comes before target, so a wrapper that swapped them would leave
    // "CopyFile(C:\to,C:\from)" and fail its row.
    Note("CopyFile", std::string(source) + "," + std::string(target));
  }
  void DeleteFile(std::string_view path) override { Note("DeleteFile", path); }
  void CreateFolder(std::string_view path) override {
    Note("CreateFolder", path);
    // Raised after the call is noted, so one row proves both that the call arrived and that the
    // error comes back through the wrapper with its number and text.
    Raise(err::kFileExists, "File already exists: " + std::string(path));
  }
  size_t CountFiles(std::string_view folder) override { return Note("CountFiles", folder), 7; }
  size_t CountSubFolders(std::string_view folder) override {
    return Note("CountSubFolders", folder), 8;
  }
  std::vector<std::string> SubFolders(std::string_view folder) override {
    Note("SubFolders", folder);
    return {"s1", "s2"};
  }
  std::string ActualName(std::string_view path) override {
    return Note("ActualName", path), "actual " + std::string(path);
  }
  std::string ReadFile(std::string_view path) override {
    return Note("ReadFile", path), "bytes of " + std::string(path);
  }
  void WriteFile(std::string_view path, std::string_view bytes) override {
    Note("WriteFile", std::string(path) + "," + std::string(bytes));
  }
  void RemoveStaleTemporaries(std::string_view folder) override {
    Note("RemoveStaleTemporaries", folder);
  }
  std::string CurrentDirectory() override { return Note("CurrentDirectory", ""), "Q:\\cwd"; }
  std::string ToHostPath(std::string_view path) override {
    return Note("ToHostPath", path), "/host " + std::string(path);
  }
  std::optional<std::string> ToWindowsPath(std::string_view host_path) override {
    return Note("ToWindowsPath", host_path), "Q:" + std::string(host_path);
  }
  bool SameFolder(std::string_view a, std::string_view b) override {
    return Note("SameFolder", std::string(a) + "," + std::string(b)), true;
  }
  std::unique_ptr<FolderLock> TryLockFolder(std::string_view folder) override {
    // Becomes an empty unique_ptr, the port's answer for a folder that another lock holds.
    return Note("TryLockFolder", folder), nullptr;
  }

 private:
  // Empty arguments still leave the parentheses, as in "Drives()". Two arguments are joined with a
  // comma by the caller beforehand.
  void Note(std::string_view operation, std::string_view arguments) {
    calls.push_back(std::string(operation) + "(" + std::string(arguments) + ")");
  }
};

std::string Bool(bool b) { return b ? "true" : "false"; }

// The separator goes in only once there is text before it: "s1" and "s2" give "s1|s2", and an
// empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "|") + p;
  return out;
}

TEST(FileSystemWrapperTest, ForwardsEveryCallWithItsArgumentsAndAnswer) {
  struct Case {
    const char* call;    // as the target notes it
    const char* answer;  // what the wrapper returns, as text
    // Takes the base class, so the call goes through virtual dispatch as a user of the port would
    // make it. For calls that return nothing the lambda yields an empty string, reached only if
    // the call did not raise.
    std::function<std::string(FileSystem&)> make;
  } const kCases[] = {
      {"FileExists(C:\\a)", "true", [](FileSystem& fs) { return Bool(fs.FileExists("C:\\a")); }},
      {"FolderExists(C:\\d)", "true",
       [](FileSystem& fs) { return Bool(fs.FolderExists("C:\\d")); }},
      {"DriveExists(E:)", "true", [](FileSystem& fs) { return Bool(fs.DriveExists("E:")); }},
      {"DriveReady(F:)", "true", [](FileSystem& fs) { return Bool(fs.DriveReady("F:")); }},
      {"Drives()", "Q /q not ready",
       [](FileSystem& fs) {
         // at() throws on an empty list, so a wrapper that lost the drives fails the test instead
         // of reading past the end.
         DriveInfo d = fs.Drives().at(0);
         return std::string(1, d.letter) + " " + d.host_path + (d.ready ? " ready" : " not ready");
       }},
      {"GetAttributes(C:\\g)", "90",
       [](FileSystem& fs) { return std::to_string(fs.GetAttributes("C:\\g")); }},
      {"SetAttributes(C:\\s,3)", "",
       [](FileSystem& fs) { return fs.SetAttributes("C:\\s", 3), std::string(); }},
      {"CopyFile(C:\\from,C:\\to)", "",
       [](FileSystem& fs) { return fs.CopyFile("C:\\from", "C:\\to"), std::string(); }},
      {"DeleteFile(C:\\x)", "",
       [](FileSystem& fs) { return fs.DeleteFile("C:\\x"), std::string(); }},
      {"CreateFolder(C:\\n)", "error 58 File already exists: C:\\n",
       [](FileSystem& fs) { return fs.CreateFolder("C:\\n"), std::string(); }},
      {"CountFiles(C:\\c)", "7",
       [](FileSystem& fs) { return std::to_string(fs.CountFiles("C:\\c")); }},
      {"CountSubFolders(C:\\c)", "8",
       [](FileSystem& fs) { return std::to_string(fs.CountSubFolders("C:\\c")); }},
      {"SubFolders(C:\\c)", "s1|s2", [](FileSystem& fs) { return Join(fs.SubFolders("C:\\c")); }},
      {"ActualName(C:\\A)", "actual C:\\A", [](FileSystem& fs) { return fs.ActualName("C:\\A"); }},
      {"ReadFile(C:\\r)", "bytes of C:\\r", [](FileSystem& fs) { return fs.ReadFile("C:\\r"); }},
      {"WriteFile(C:\\w,abc)", "",
       [](FileSystem& fs) { return fs.WriteFile("C:\\w", "abc"), std::string(); }},
      {"RemoveStaleTemporaries(C:\\t)", "",
       [](FileSystem& fs) { return fs.RemoveStaleTemporaries("C:\\t"), std::string(); }},
      {"CurrentDirectory()", "Q:\\cwd", [](FileSystem& fs) { return fs.CurrentDirectory(); }},
      {"ToHostPath(C:\\h)", "/host C:\\h", [](FileSystem& fs) { return fs.ToHostPath("C:\\h"); }},
      {"ToWindowsPath(/w)", "Q:/w",
       [](FileSystem& fs) { return fs.ToWindowsPath("/w").value_or("none"); }},
      {"SameFolder(C:\\a,C:\\b)", "true",
       [](FileSystem& fs) { return Bool(fs.SameFolder("C:\\a", "C:\\b")); }},
      // Not the port's default, which would lock the host folder of ToHostPath.
      {"TryLockFolder(C:\\l)", "held elsewhere",
       [](FileSystem& fs) {
         // The lock is a temporary, let go at the end of this statement; just whether there was
         // one is kept.
         return std::string(fs.TryLockFolder("C:\\l") ? "locked" : "held elsewhere");
       }},
  };
  for (const Case& c : kCases) {
    // Made anew for each row, so that the record holds that row's call alone.
    SpyFileSystem spy;
    FileSystemWrapper wrapper(spy);
    std::string answer;
    try {
      answer = c.make(wrapper);
    } catch (const RuntimeError& e) {
      // Turns an error into text that the table can hold, such as "error 58 File already exists:
      // C:\n". A row that expects a plain answer fails here if its call raises.
      answer = "error " + std::to_string(e.number()) + " " + e.description();
    }
    EXPECT_EQ(answer, c.answer) << c.call;
    // Compares the whole record, so a call that never reached the target, or reached it twice,
    // fails as well as one with wrong arguments.
    EXPECT_EQ(spy.calls, std::vector<std::string>{c.call}) << c.call;
  }
}

TEST(FileSystemWrapperTest, ASubclassChangesOnlyWhatItOverrides) {
  struct ReadOnlyView : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    // Raises without calling the base, so the write stops here and the target never hears of it.
    void WriteFile(std::string_view path, std::string_view) override {
      Raise(err::kPermissionDenied, "Permission denied: " + std::string(path));
    }
  };
  SpyFileSystem spy;
  ReadOnlyView view(spy);
  EXPECT_THROW(view.WriteFile("C:\\w", "x"), RuntimeError);
  EXPECT_EQ(view.ReadFile("C:\\r"), "bytes of C:\\r");
  EXPECT_EQ(&view.target(), &spy);
  // The refused write left no trace, while the read, which the subclass does not override, went
  // through once.
  EXPECT_EQ(spy.calls, std::vector<std::string>{"ReadFile(C:\\r)"});
}

}  // namespace
}  // namespace kav
