#include "files/linux_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "fixtures/bytes_content.h"
#include "fixtures/lock_holder.h"
#include "fixtures/temp_prefix.h"
#include "runtime/error.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

std::string RealPath(const std::string& host) {
  char buf[PATH_MAX];
  return ::realpath(host.c_str(), buf) ? std::string(buf) : host;
}

void Put(const std::string& host, const std::string& bytes) {
  fs::create_directories(fs::path(host).parent_path());
  std::ofstream(host, std::ios::binary) << bytes;
}

std::string Get(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t ModeOf(const std::string& host) {
  struct stat st {};
  ::stat(host.c_str(), &st);
  return st.st_mode & 07777;
}

std::optional<std::string> DosAttrib(const std::string& host) {
  char buf[256];
  ssize_t n = ::getxattr(host.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

void SetDosAttrib(const std::string& host, std::string_view value) {
  ASSERT_EQ(::setxattr(host.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0) << host;
}

std::vector<std::string> Entries(const std::string& host) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(host)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` and returns the run-time error it raised, as "number: description".
template <typename Body>
std::string ErrorOf(Body body) {
  try {
    body();
  } catch (const RuntimeError& e) {
    return std::to_string(e.number()) + ": " + e.description();
  }
  return "no error";
}

// A prefix inside a temporary folder: C: is its drive_c, D: a folder beside it, E: a link to a
// folder that does not exist (not ready), \\Srv\Share a network share; no Z:.
class LinuxFileSystemTest : public ::testing::Test {
 protected:
  LinuxFileSystemTest()
      : root_(RealPath(temp_.path())), prefix_(root_ + "/prefix"), fs_(MakePrefix()) {}

  std::string MakePrefix() {
    fs::create_directories(prefix_ + "/drive_c");
    fs::create_directories(prefix_ + "/dosdevices/unc/Srv");
    fs::create_directories(root_ + "/d");
    fs::create_directories(root_ + "/share");
    fs::create_directory_symlink("../drive_c", prefix_ + "/dosdevices/c:");
    fs::create_directory_symlink(root_ + "/d", prefix_ + "/dosdevices/d:");
    fs::create_directory_symlink(root_ + "/gone", prefix_ + "/dosdevices/e:");
    fs::create_directory_symlink(root_ + "/share", prefix_ + "/dosdevices/unc/Srv/Share");
    return prefix_;
  }

  std::string C(const std::string& relative) { return prefix_ + "/drive_c/" + relative; }

  kav::testing::TempDir temp_;
  std::string root_;
  std::string prefix_;
  LinuxFileSystem fs_;
};

TEST_F(LinuxFileSystemTest, MapsWindowsPathsToHostPaths) {
  const std::pair<const char*, std::string> cases[] = {
      {"C:\\", C("").substr(0, C("").size() - 1)},
      {"C:\\Proj\\a.vbp", C("Proj/a.vbp")},
      {"c:/Proj//a.vbp", C("Proj/a.vbp")},
      {"C:\\..\\..\\etc\\passwd", C("etc/passwd")},
      {"C:/a/../../b", C("b")},
      {"C:\\dir. \\file.", C("dir/file")},
      {"D:\\x", root_ + "/d/x"},
      {"d:\\", root_ + "/d"},
      {"\\\\srv\\share\\f.txt", root_ + "/share/f.txt"},
      {"\\\\SRV\\SHARE\\..\\..\\x", root_ + "/share/x"},
  };
  for (const auto& [input, host] : cases) EXPECT_EQ(fs_.ToHostPath(input), host) << input;
}

TEST_F(LinuxFileSystemTest, MissingAndNotReadyDrives) {
  EXPECT_FALSE(fs_.DriveExists("Q:\\"));
  EXPECT_FALSE(fs_.DriveReady("Q:"));
  EXPECT_TRUE(fs_.DriveExists("e:\\x"));
  EXPECT_FALSE(fs_.DriveReady("E:\\x"));
  EXPECT_TRUE(fs_.DriveExists("C:"));
  EXPECT_TRUE(fs_.DriveReady("c:\\nothing\\here"));
  EXPECT_TRUE(fs_.DriveReady("\\\\Srv\\Share"));
  EXPECT_FALSE(fs_.DriveExists("\\\\Srv\\Other\\x"));
  EXPECT_FALSE(fs_.FileExists("Q:\\x"));
  EXPECT_FALSE(fs_.FolderExists("E:\\"));

  EXPECT_EQ(ErrorOf([&] { fs_.ReadFile("Q:\\x.txt"); }), "76: Path not found: Q:\\x.txt");
  EXPECT_EQ(ErrorOf([&] { fs_.WriteFile("E:\\x.txt", "a"); }), "71: Disk not ready: E:\\x.txt");
  EXPECT_EQ(ErrorOf([&] { fs_.ToHostPath("\\\\nobody\\share"); }),
            "76: Path not found: \\\\nobody\\share");

  std::vector<DriveInfo> drives = fs_.Drives();
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[0].host_path, prefix_ + "/drive_c");
  EXPECT_TRUE(drives[0].ready);
  EXPECT_EQ(drives[1].letter, 'D');
  EXPECT_EQ(drives[2].letter, 'E');
  EXPECT_EQ(drives[2].host_path, root_ + "/gone");
  EXPECT_FALSE(drives[2].ready);

  // The drive becomes ready when its folder appears, and stops being ready when it goes.
  fs::create_directory(root_ + "/gone");
  EXPECT_TRUE(fs_.DriveReady("E:\\"));
  fs_.WriteFile("E:\\x.txt", "x");
  EXPECT_TRUE(fs_.FileExists("E:\\x.txt"));
  fs::remove_all(root_ + "/gone");
  EXPECT_FALSE(fs_.DriveReady("E:\\"));
  EXPECT_EQ(ErrorOf([&] { fs_.ReadFile("E:\\x.txt"); }), "71: Disk not ready: E:\\x.txt");
  EXPECT_EQ(ErrorOf([&] { fs_.CreateFolder("E:\\new"); }), "71: Disk not ready: E:\\new");
  EXPECT_EQ(ErrorOf([&] { fs_.CountFiles("E:\\"); }), "71: Disk not ready: E:\\");
  // A removed link: the drive no longer exists.
  fs::remove(prefix_ + "/dosdevices/e:");
  EXPECT_FALSE(fs_.DriveExists("E:\\"));
  EXPECT_EQ(ErrorOf([&] { fs_.ReadFile("e:\\x.txt"); }), "76: Path not found: e:\\x.txt");
}

// Wine names a drive only by its lower-case link: an upper-case one beside it is ignored, both
// where it is the only link of its letter and where it would hide the lower-case one.
TEST_F(LinuxFileSystemTest, OnlyLowerCaseLinksNameDrives) {
  fs::create_directories(root_ + "/upper");
  fs::create_directory_symlink(root_ + "/upper", prefix_ + "/dosdevices/F:");
  fs::create_directory_symlink(root_ + "/upper", prefix_ + "/dosdevices/D:");
  fs::create_directory_symlink(root_ + "/upper", prefix_ + "/dosdevices/G:");
  fs::create_directory_symlink(root_ + "/upper", prefix_ + "/dosdevices/7:");

  for (const char* path : {"F:\\", "f:\\x", "G:\\"}) {
    EXPECT_FALSE(fs_.DriveExists(path)) << path;
    EXPECT_EQ(ErrorOf([&] { fs_.ToHostPath(path); }), std::string("76: Path not found: ") + path);
  }
  EXPECT_EQ(fs_.ToHostPath("D:\\x"), root_ + "/d/x");
  EXPECT_EQ(fs_.ToWindowsPath(root_ + "/upper/x"), std::nullopt);

  std::string letters;
  for (const DriveInfo& drive : fs_.Drives()) letters.push_back(drive.letter);
  EXPECT_EQ(letters, "CDE");
}

TEST_F(LinuxFileSystemTest, MapsHostPathsBackThroughTheLongestDriveRoot) {
  EXPECT_EQ(fs_.ToWindowsPath(C("Proj/x")), "C:\\Proj\\x");
  EXPECT_EQ(fs_.ToWindowsPath(root_ + "/d"), "D:\\");
  EXPECT_EQ(fs_.ToWindowsPath(root_ + "/d/../share/a/./b"), "\\\\Srv\\Share\\a\\b");
  EXPECT_EQ(fs_.ToWindowsPath("/usr/lib"), std::nullopt);
  EXPECT_EQ(fs_.ToWindowsPath(root_ + "/d/bad:name"), std::nullopt);
  // The map follows drives that become ready and shares that appear.
  EXPECT_EQ(fs_.ToWindowsPath(root_ + "/gone/x"), std::nullopt);
  fs::create_directory(root_ + "/gone");
  EXPECT_EQ(fs_.ToWindowsPath(root_ + "/gone/x"), "E:\\x");
  fs::create_directory(root_ + "/more");
  EXPECT_EQ(fs_.ToWindowsPath(root_ + "/more"), std::nullopt);
  fs::create_directory_symlink(root_ + "/more", prefix_ + "/dosdevices/unc/Srv/More");
  EXPECT_EQ(fs_.ToWindowsPath(root_ + "/more"), "\\\\Srv\\More\\");

  fs::create_directory_symlink("/", prefix_ + "/dosdevices/z:");
  EXPECT_EQ(fs_.ToWindowsPath("/usr/lib"), "Z:\\usr\\lib");
  EXPECT_EQ(fs_.ToWindowsPath(C("Proj")), "C:\\Proj");
  EXPECT_EQ(fs_.ToWindowsPath(root_ + "/other"),
            "Z:" + std::regex_replace(root_, std::regex("/"), "\\") + "\\other");
}

TEST_F(LinuxFileSystemTest, RelativePathsStartAtTheCurrentDirectory) {
  fs::create_directories(C("work/sub"));
  std::string saved = fs::current_path();
  ASSERT_EQ(::chdir(C("work/sub").c_str()), 0);
  std::string current = fs_.CurrentDirectory();
  fs_.WriteFile("..\\..\\..\\..\\top.txt", "t");
  fs_.WriteFile("here.txt", "h");
  fs_.WriteFile("\\rooted.txt", "r");
  std::string outside = ErrorOf([&] { fs_.WriteFile("D:relative.txt", "d"); });
  ASSERT_EQ(::chdir(saved.c_str()), 0);

  EXPECT_EQ(current, "C:\\work\\sub");
  EXPECT_EQ(Get(C("top.txt")), "t");
  EXPECT_EQ(Get(C("work/sub/here.txt")), "h");
  EXPECT_EQ(Get(C("rooted.txt")), "r");
  EXPECT_EQ(outside, "no error");
  EXPECT_EQ(Get(root_ + "/d/relative.txt"), "d");

  // Outside every drive a relative path has nowhere to go.
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  std::string error = ErrorOf([&] { fs_.ReadFile("x.txt"); });
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  EXPECT_EQ(error, "76: Path not found: x.txt");
}

TEST_F(LinuxFileSystemTest, MatchesExistingNamesWithoutRegardToCase) {
  Put(C("Proj/module1.bas"), "module");
  Put(C("Proj/Form1.frm"), "upper");
  Put(C("Proj/form1.frm"), "lower");
  Put(C("Proj/Äpfel/Birne.txt"), "obst");

  EXPECT_TRUE(fs_.FileExists("C:\\PROJ\\Module1.BAS"));
  EXPECT_EQ(fs_.ReadFile("c:\\proj\\MODULE1.bas"), "module");
  EXPECT_EQ(fs_.ActualName("C:\\proj\\Module1.BAS"), "module1.bas");
  EXPECT_EQ(fs_.ActualName("C:\\PROJ"), "Proj");
  // The exact spelling wins; otherwise the first match in byte order.
  EXPECT_EQ(fs_.ReadFile("C:\\Proj\\form1.frm"), "lower");
  EXPECT_EQ(fs_.ReadFile("C:\\Proj\\Form1.frm"), "upper");
  EXPECT_EQ(fs_.ReadFile("C:\\Proj\\FORM1.FRM"), "upper");
  // Beyond ASCII, with full case folding.
  EXPECT_EQ(fs_.ReadFile("C:\\proj\\äPFEL\\BIRNE.TXT"), "obst");

  // New components keep the case given, below the existing ones as stored.
  fs_.CreateFolder("C:\\PROJ\\NewSub");
  fs_.WriteFile("c:\\proj\\newsub\\Data.TXT", "new");
  EXPECT_EQ(Get(C("Proj/NewSub/Data.TXT")), "new");
  EXPECT_EQ(Entries(C("Proj")),
            (std::vector<std::string>{"Form1.frm", "NewSub", "form1.frm", "module1.bas", "Äpfel"}));
}

// Whether two changes of `folder` in quick succession, with a stat between, get different times
// (Linux 6.13 on, for the common file systems).
bool StampsFinely(const std::string& folder) {
  for (int i = 0; i < 20; ++i) {
    struct stat first {};
    struct stat second {};
    Put(folder + "/probe1", "");
    ::stat(folder.c_str(), &first);
    Put(folder + "/probe2", "");
    ::stat(folder.c_str(), &second);
    fs::remove(folder + "/probe1");
    fs::remove(folder + "/probe2");
    if (first.st_mtim.tv_sec == second.st_mtim.tv_sec &&
        first.st_mtim.tv_nsec == second.st_mtim.tv_nsec) {
      return false;
    }
  }
  return true;
}

TEST_F(LinuxFileSystemTest, SeesNamesThatOtherProcessesAddAtOnce) {
  // Every lookup that misses reads the folder; a name added right after must be found, even
  // within the same tick of the clock.
  fs::create_directories(C("busy"));
  // Right after a change of our own, only a file system with fine time stamps tells.
  const bool fine = StampsFinely(C("busy"));
  for (int i = 0; i < 50; ++i) {
    std::string name = "late" + std::to_string(i) + ".txt";
    std::string windows = "C:\\BUSY\\LATE" + std::to_string(i) + ".TXT";
    ASSERT_FALSE(fs_.FileExists(windows)) << windows;
    Put(C("busy/" + name), "x");
    ASSERT_TRUE(fs_.FileExists(windows)) << windows;
    fs::remove(C("busy/" + name));
    ASSERT_FALSE(fs_.FileExists(windows)) << windows;
    // The same right after a change of our own in that folder.
    fs_.WriteFile("C:\\busy\\Own" + std::to_string(i) + ".txt", "o");
    Put(C("busy/" + name), "x");
    if (fine) {
      ASSERT_TRUE(fs_.FileExists(windows)) << windows << " after a write";
    }
    ASSERT_EQ(fs_.ActualName("C:\\BUSY\\OWN" + std::to_string(i) + ".TXT"),
              "Own" + std::to_string(i) + ".txt");
    fs::remove(C("busy/" + name));
  }
}

TEST_F(LinuxFileSystemTest, ReadsAttributesAsWineKeepsThem) {
  Put(C("a.txt"), "a");
  fs::create_directory(C("dir"));
  EXPECT_EQ(fs_.GetAttributes("C:\\a.txt"), attr::kArchive);
  EXPECT_EQ(fs_.GetAttributes("C:\\dir"), attr::kDirectory);
  EXPECT_EQ(fs_.GetAttributes("C:\\"), attr::kDirectory);

  const std::pair<std::string, uint32_t> xattrs[] = {
      {"0x2", attr::kArchive | attr::kHidden},
      {"0x6", attr::kArchive | attr::kHidden | attr::kSystem},
      {"0X4", attr::kArchive | attr::kSystem},
      {"0x22", attr::kArchive | attr::kHidden},
      {std::string("0x2\0\x01\x02long samba blob", 20), attr::kArchive | attr::kHidden},
      {"0x10", attr::kArchive},
      {"junk", attr::kArchive},
      {"", attr::kArchive},
  };
  for (const auto& [value, expected] : xattrs) {
    SetDosAttrib(C("a.txt"), value);
    EXPECT_EQ(fs_.GetAttributes("C:\\a.txt"), expected) << value;
  }

  ::chmod(C("a.txt").c_str(), 0444);
  EXPECT_EQ(fs_.GetAttributes("C:\\A.TXT"), attr::kArchive | attr::kReadOnly);
  ::chmod(C("a.txt").c_str(), 0464);  // group write: not read-only
  EXPECT_EQ(fs_.GetAttributes("C:\\A.TXT"), attr::kArchive);

  EXPECT_EQ(ErrorOf([&] { fs_.GetAttributes("C:\\none.txt"); }),
            "53: File not found: C:\\none.txt");
  EXPECT_EQ(ErrorOf([&] { fs_.GetAttributes("C:\\none\\x.txt"); }),
            "76: Path not found: C:\\none\\x.txt");
}

TEST_F(LinuxFileSystemTest, SetsAttributesAsWineKeepsThem) {
  Put(C("a.txt"), "a");
  ::chmod(C("a.txt").c_str(), 0664);

  fs_.SetAttributes("C:\\a.txt", attr::kReadOnly | attr::kArchive);
  EXPECT_EQ(ModeOf(C("a.txt")), 0444u);
  EXPECT_EQ(DosAttrib(C("a.txt")), std::nullopt);

  // Hidden on a read-only file: the attribute is written and the file stays read-only.
  fs_.SetAttributes("C:\\a.txt", attr::kReadOnly | attr::kHidden);
  EXPECT_EQ(ModeOf(C("a.txt")), 0444u);
  EXPECT_EQ(DosAttrib(C("a.txt")), "0x2");
  EXPECT_EQ(fs_.GetAttributes("C:\\a.txt"), attr::kReadOnly | attr::kHidden | attr::kArchive);

  // Clearing read-only adds the owner's write permission only.
  fs_.SetAttributes("C:\\a.txt", attr::kHidden | attr::kSystem | attr::kArchive);
  EXPECT_EQ(ModeOf(C("a.txt")), 0644u);
  EXPECT_EQ(DosAttrib(C("a.txt")), "0x6");

  fs_.SetAttributes("C:\\a.txt", attr::kArchive);
  EXPECT_EQ(DosAttrib(C("a.txt")), std::nullopt);
  EXPECT_EQ(fs_.GetAttributes("C:\\a.txt"), attr::kArchive);

  EXPECT_EQ(ErrorOf([&] { fs_.SetAttributes("C:\\none.txt", 0); }),
            "53: File not found: C:\\none.txt");
}

TEST_F(LinuxFileSystemTest, CopiesOverTargetsWithModeAndAttributes) {
  Put(C("src/Form1.frm"), "form content");
  Put(C("src/Form1.frx"), std::string("\0\x01binary\xff", 9));
  ::chmod(C("src/Form1.frm").c_str(), 0440);
  SetDosAttrib(C("src/Form1.frm"), "0x2");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ::utimensat(AT_FDCWD, C("src/Form1.frm").c_str(), times, 0);
  Put(C("dst/form1.FRM"), "old content that is longer");

  fs_.CopyFile("C:\\src\\form1.frm", "C:\\DST\\Form1.frm");
  fs_.CopyFile("C:\\src\\Form1.frx", "C:\\dst\\Form1.frx");

  EXPECT_EQ(Get(C("dst/form1.FRM")), "form content");
  EXPECT_EQ(ModeOf(C("dst/form1.FRM")), 0440u);
  EXPECT_EQ(DosAttrib(C("dst/form1.FRM")), "0x2");
  EXPECT_EQ(fs::last_write_time(C("dst/form1.FRM")), fs::last_write_time(C("src/Form1.frm")));
  EXPECT_EQ(Get(C("dst/Form1.frx")), std::string("\0\x01binary\xff", 9));
  // Written under a temporary name and renamed: nothing else is left in the folder.
  EXPECT_EQ(Entries(C("dst")), (std::vector<std::string>{"Form1.frx", "form1.FRM"}));
}

TEST_F(LinuxFileSystemTest, RefusesToCopyOntoTheSourceOrAReadOnlyTarget) {
  Put(C("p/Module1.bas"), "keep me");
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile("C:\\p\\Module1.bas", "c:\\P\\MODULE1.BAS"); }),
            "70: Permission denied: c:\\P\\MODULE1.BAS");
  fs::create_hard_link(C("p/Module1.bas"), C("p/link.bas"));
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile("C:\\p\\Module1.bas", "C:\\p\\link.bas"); }),
            "70: Permission denied: C:\\p\\link.bas");
  EXPECT_EQ(Get(C("p/Module1.bas")), "keep me");

  Put(C("p/locked.bas"), "locked");
  ::chmod(C("p/locked.bas").c_str(), 0444);
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile("C:\\p\\Module1.bas", "C:\\p\\locked.bas"); }),
            "70: Permission denied: C:\\p\\locked.bas");
  EXPECT_EQ(Get(C("p/locked.bas")), "locked");

  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile("C:\\p\\none.bas", "C:\\p\\x.bas"); }),
            "53: File not found: C:\\p\\none.bas");
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile("C:\\p\\Module1.bas", "C:\\nodir\\x.bas"); }),
            "76: Path not found: C:\\nodir\\x.bas");
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile("C:\\p\\Module1.bas", "C:\\p"); }),
            "70: Permission denied: C:\\p");
  EXPECT_EQ(Entries(C("p")), (std::vector<std::string>{"Module1.bas", "link.bas", "locked.bas"}));
}

// A copy that may find no source: false for what FileExists calls no file, with nothing written
// and the hook not called; a copy as CopyFile makes it otherwise.
TEST_F(LinuxFileSystemTest, CopiesASourceOnlyWhereThereIsOne) {
  Put(C("p/Module1.bas"), "module");
  ASSERT_EQ(::mkfifo(C("p/pipe").c_str(), 0644), 0);
  const struct {
    const char* source;
    bool copied;
  } cases[] = {
      {"C:\\p\\Module1.bas", true},
      {"c:\\P\\MODULE1.BAS", true},
      {"C:\\p\\none.bas", false},
      {"C:\\nodir\\none.bas", false},
      {"C:\\p", false},
      {"Q:\\p\\Module1.bas", false},
      {"E:\\Module1.bas", false},
      {"C:\\p\\a|b.bas", false},
  };
  for (const auto& c : cases) {
    fs::remove(C("dst/x.bas"));
    fs::create_directories(C("dst"));
    int found = 0;
    EXPECT_EQ(fs_.CopyFileIfExists(c.source, "C:\\dst\\x.bas", [&] { ++found; }), c.copied)
        << c.source;
    EXPECT_EQ(found, c.copied ? 1 : 0) << c.source;
    EXPECT_EQ(fs::exists(C("dst/x.bas")), c.copied) << c.source;
    if (c.copied) {
      EXPECT_EQ(Get(C("dst/x.bas")), "module") << c.source;
    }
  }
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFileIfExists("C:\\p\\pipe", "C:\\dst\\x.bas", {}); }),
            "75: Path/File access error: C:\\p\\pipe (Invalid argument)");
  // What the hook raises ends the copy before the target is touched.
  Put(C("dst/x.bas"), "old");
  EXPECT_EQ(ErrorOf([&] {
              fs_.CopyFileIfExists("C:\\p\\Module1.bas", "C:\\dst\\x.bas", [] {
                Raise(err::kPermissionDenied, "Permission denied: refused");
              });
            }),
            "70: Permission denied: refused");
  EXPECT_EQ(Get(C("dst/x.bas")), "old");
  EXPECT_EQ(Entries(C("dst")), std::vector<std::string>{"x.bas"});
}

// A long list copied at once ends as the same copies made one by one: the same outcome for each
// (copied, passed over, refused), the same files with their times, the hook called for each source
// found, and a listing of the folder that still finds every name it now holds under any spelling.
TEST_F(LinuxFileSystemTest, CopiesALongListAtOnceAsOneByOne) {
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) {
    if (i % 7 != 3) Put(C("src/M" + std::to_string(i) + ".bas"), "module " + std::to_string(i));
  }
  fs::create_directories(C("src/M10.bas"));  // a folder under a member's name: no source
  std::vector<FileSystem::CopyRequest> at_once, one_by_one;
  for (const char* folder : {"one", "all"}) {
    const std::string dst = std::string("dst_") + folder;
    Put(C(dst + "/Old5.bas"), "old");
    Put(C(dst + "/M6.bas"), "read only");
    fs::permissions(C(dst + "/M6.bas"), fs::perms(0444));
    // A folder last changed a while ago: its listing, once read, is trusted as it stands, and
    // the copies into it may overlap.
    fs::last_write_time(C(dst), fs::last_write_time(C(dst)) - std::chrono::hours(1));
    std::vector<FileSystem::CopyRequest>& list = folder[0] == 'o' ? one_by_one : at_once;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = i == 5 ? "OLD5.BAS" : "M" + std::to_string(i) + ".bas";
      list.push_back({"C:\\src\\M" + std::to_string(i) + ".bas",
                      (i == 9 ? "C:\\nowhere\\" : "C:\\" + dst + "\\") + name, false, nullptr});
    }
  }
  // A target the hook refuses is refused once its source is found, with nothing written.
  const auto hook = [](size_t i) {
    if (i == 20) Raise(err::kPermissionDenied, "Permission denied: refused");
  };
  for (size_t i = 0; i < one_by_one.size(); ++i) {
    FileSystem::CopyRequest& copy = one_by_one[i];
    try {
      copy.copied = fs_.CopyFileIfExists(copy.source, copy.target, [&] { hook(i); });
    } catch (...) {
      copy.error = std::current_exception();
    }
  }
  std::vector<size_t> found;
  fs_.CopyFilesIfExist(at_once, [&](size_t i) {
    found.push_back(i);
    hook(i);
  });
  const auto outcome = [&](const FileSystem::CopyRequest& copy) {
    if (!copy.error) return std::string(copy.copied ? "copied" : "passed over");
    return ErrorOf([&] { std::rethrow_exception(copy.error); });
  };
  std::vector<size_t> found_one_by_one;
  for (int i = 0; i < kFiles; ++i) {
    std::string want = outcome(one_by_one[i]);
    const size_t at = want.find("dst_one");
    if (at != std::string::npos) want.replace(at, 7, "dst_all");
    EXPECT_EQ(outcome(at_once[i]), want) << i;
    if (i % 7 != 3) found_one_by_one.push_back(static_cast<size_t>(i));
  }
  EXPECT_EQ(found, found_one_by_one);
  EXPECT_EQ(outcome(at_once[6]).substr(0, 3), "70:");
  EXPECT_EQ(outcome(at_once[9]).substr(0, 3), "76:");
  EXPECT_EQ(outcome(at_once[20]), "70: Permission denied: refused");
  EXPECT_EQ(outcome(at_once[10]), "passed over");
  EXPECT_EQ(Entries(C("dst_all")), Entries(C("dst_one")));
  for (const std::string& name : Entries(C("dst_all"))) {
    EXPECT_EQ(Get(C("dst_all/" + name)), Get(C("dst_one/" + name))) << name;
    if (name != "M6.bas") {
      EXPECT_EQ(fs::last_write_time(C("dst_all/" + name)),
                fs::last_write_time(C("dst_one/" + name)))
          << name;
    }
  }
  EXPECT_EQ(Get(C("dst_all/Old5.bas")), "module 5");
  // Every name made at once is found under another spelling: the copy replaces it.
  fs_.CopyFile("C:\\src\\M1.bas", "C:\\dst_all\\m200.BAS");
  fs_.CopyFile("C:\\src\\M1.bas", "C:\\dst_all\\M399.BAS");
  EXPECT_EQ(Get(C("dst_all/M200.bas")), "module 1");
  EXPECT_EQ(Get(C("dst_all/M399.bas")), "module 1");
  EXPECT_EQ(Entries(C("dst_all")).size(), Entries(C("dst_one")).size());
}

// The target of a copy in a folder whose listing is known: another spelling of its name is the
// file there (the exact one winning), and a file that another process made meanwhile is found.
TEST_F(LinuxFileSystemTest, ACopyFindsItsTargetUnderAnotherSpellingInAKnownFolder) {
  Put(C("src/a.bas"), "new");
  Put(C("dst/Old.bas"), "old");
  Put(C("dst/b.bas"), "b");
  Put(C("dst/B.bas"), "B");
  // An old folder time, another each time, lets the listing be trusted at once and tells every
  // change made behind the file system's back.
  time_t stamp = 1'000'000'000;
  const auto age = [&] {
    ++stamp;
    struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, C("dst").c_str(), times, 0), 0);
  };
  age();
  fs_.CopyFile("C:\\src\\a.bas", "C:\\dst\\First.bas");
  fs_.CopyFile("C:\\src\\a.bas", "C:\\dst\\FIRST.BAS");
  fs_.CopyFile("C:\\src\\a.bas", "C:\\dst\\old.BAS");
  fs_.CopyFile("C:\\src\\a.bas", "C:\\dst\\b.bas");
  Put(C("dst/Other.bas"), "theirs");
  age();
  fs_.CopyFile("C:\\src\\a.bas", "C:\\dst\\OTHER.bas");
  fs_.CopyFile("C:\\src\\a.bas", "C:\\dst\\Second.bas");

  EXPECT_EQ(Entries(C("dst")), (std::vector<std::string>{"B.bas", "First.bas", "Old.bas",
                                                         "Other.bas", "Second.bas", "b.bas"}));
  for (const char* name : {"First.bas", "Old.bas", "Other.bas", "Second.bas", "b.bas"}) {
    EXPECT_EQ(Get(C("dst/") + name), "new") << name;
  }
  EXPECT_EQ(Get(C("dst/B.bas")), "B");
  // A target that is a folder, or read-only, under another spelling is refused as ever.
  fs::create_directories(C("dst/Sub"));
  Put(C("dst/Locked.bas"), "locked");
  ::chmod(C("dst/Locked.bas").c_str(), 0444);
  age();
  fs_.CopyFile("C:\\src\\a.bas", "C:\\dst\\Third.bas");
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile("C:\\src\\a.bas", "C:\\dst\\SUB"); }),
            "70: Permission denied: C:\\dst\\SUB");
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile("C:\\src\\a.bas", "C:\\dst\\locked.BAS"); }),
            "70: Permission denied: C:\\dst\\locked.BAS");
  EXPECT_EQ(Get(C("dst/Locked.bas")), "locked");
}

struct HeldFolderCase {
  const char* name;
  // What changes between two copies of files side by side into one folder; `drive` is the host
  // folder that X: leads to, `link` the drive's link.
  std::function<void(const std::string& drive, const std::string& link)> change;
  const char* error;      // of the second copy; "no error" where it is made
  const char* lands;      // host file under `drive`'s parent that the second copy makes
  const char* content;    // what it holds
  const char* not_there;  // a host file under it that the second copy must not make
};

TEST_F(LinuxFileSystemTest, CopiesSideBySideSeeEachChangeOfTheirFolders) {
  // A copy takes what the host holds at its own moment, though the copy before it came from
  // and went into the same folders.
  const auto aged = [](const std::string& folder) {
    // A folder time of old, so that the listing read is trusted at once.
    static time_t stamp = 1'000'000'000;
    ++stamp;
    struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0) << folder;
  };
  const auto relink = [](const std::string& link, const std::string& to) {
    fs::remove(link);
    fs::create_directory_symlink(to, link);
  };
  const HeldFolderCase cases[] = {
      {"nothing changes", [](const std::string&, const std::string&) {}, "no error", "x/t/M2.bas",
       "two", nullptr},
      {"the drive is mapped elsewhere",
       [&](const std::string& drive, const std::string& link) {
         Put(drive + "2/s/M2.bas", "elsewhere");
         fs::create_directories(drive + "2/t");
         relink(link, drive + "2");
       },
       "no error", "x2/t/M2.bas", "elsewhere", "x/t/M2.bas"},
      {"the target folder is replaced",
       [&](const std::string& drive, const std::string&) {
         fs::rename(drive + "/t", drive + "/t.old");
         fs::create_directories(drive + "/t");
       },
       "no error", "x/t/M2.bas", "two", "x/t.old/M2.bas"},
      {"the source folder is replaced",
       [&](const std::string& drive, const std::string&) {
         fs::rename(drive + "/s", drive + "/s.old");
         Put(drive + "/s/M2.bas", "replaced");
       },
       "no error", "x/t/M2.bas", "replaced", nullptr},
      {"another process adds the name in another case",
       [&](const std::string& drive, const std::string&) {
         Put(drive + "/t/m2.BAS", "theirs");
         aged(drive + "/t");
       },
       "no error", "x/t/m2.BAS", "two", "x/t/M2.bas"},
      {"the target folder is removed",
       [&](const std::string& drive, const std::string&) { fs::remove_all(drive + "/t"); },
       "76: Path not found: X:\\t\\M2.bas", nullptr, nullptr, "x/t/M2.bas"},
      {"the drive's folder is gone",
       [&](const std::string& drive, const std::string& link) { relink(link, drive + "-gone"); },
       "71: Disk not ready: X:\\s\\M2.bas", nullptr, nullptr, "x/t/M2.bas"},
      {"the drive is no longer mapped",
       [&](const std::string&, const std::string& link) { fs::remove(link); },
       "76: Path not found: X:\\s\\M2.bas", nullptr, nullptr, "x/t/M2.bas"},
  };
  for (const HeldFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a drive of its own, through a file system of its own that has made a copy
    // before.
    LinuxFileSystem fs(prefix_);
    kav::testing::TempDir scratch;
    const std::string base = RealPath(scratch.path());
    const std::string drive = base + "/x";
    const std::string link = prefix_ + "/dosdevices/x:";
    fs::remove(link);
    fs::create_directory_symlink(drive, link);
    Put(drive + "/s/M1.bas", "one");
    Put(drive + "/s/M2.bas", "two");
    fs::create_directories(drive + "/t");
    aged(drive + "/t");
    fs.CopyFile("X:\\s\\M1.bas", "X:\\t\\M1.bas");
    ASSERT_EQ(Get(drive + "/t/M1.bas"), "one");
    c.change(drive, link);
    EXPECT_EQ(ErrorOf([&] { fs.CopyFile("X:\\s\\M2.bas", "X:\\t\\M2.bas"); }), c.error);
    if (c.lands != nullptr) {
      EXPECT_EQ(Get(base + "/" + c.lands), c.content);
    }
    if (c.not_there != nullptr) {
      EXPECT_FALSE(fs::exists(base + "/" + c.not_there)) << c.not_there;
    }
    // What is copied is seen at once by every other look of the same file system.
    if (c.lands != nullptr) {
      EXPECT_TRUE(fs.FileExists("X:\\t\\M2.BAS"));
    }
  }
  fs::remove(prefix_ + "/dosdevices/x:");
}

TEST_F(LinuxFileSystemTest, WritesFilesWhole) {
  fs_.WriteFile("C:\\new.txt", "first");
  EXPECT_EQ(Get(C("new.txt")), "first");
  ::chmod(C("new.txt").c_str(), 0640);
  SetDosAttrib(C("new.txt"), "0x4");
  fs_.WriteFile("C:\\NEW.TXT", "second");
  EXPECT_EQ(Get(C("new.txt")), "second");
  EXPECT_EQ(ModeOf(C("new.txt")), 0640u);
  EXPECT_EQ(DosAttrib(C("new.txt")), "0x4");
  EXPECT_EQ(Entries(C("")), std::vector<std::string>{"new.txt"});

  ::chmod(C("new.txt").c_str(), 0444);
  EXPECT_EQ(ErrorOf([&] { fs_.WriteFile("C:\\new.txt", "third"); }),
            "70: Permission denied: C:\\new.txt");
  EXPECT_EQ(Get(C("new.txt")), "second");
  EXPECT_EQ(ErrorOf([&] { fs_.ReadFile("C:\\gone\\x.txt"); }),
            "76: Path not found: C:\\gone\\x.txt");
  EXPECT_EQ(ErrorOf([&] { fs_.ReadFile("C:\\a|b"); }), "75: Path/File access error: C:\\a|b");
  EXPECT_EQ(ErrorOf([&] { fs_.ReadFile("C:\\"); }), "75: Path/File access error: C:\\");
  // A pipe under a file's name neither hangs a read nor a copy.
  ASSERT_EQ(::mkfifo(C("pipe").c_str(), 0644), 0);
  EXPECT_EQ(ErrorOf([&] { fs_.ReadFile("C:\\pipe"); }),
            "75: Path/File access error: C:\\pipe (Invalid argument)");
  EXPECT_EQ(ErrorOf([&] { fs_.CopyFile("C:\\pipe", "C:\\copy"); }),
            "75: Path/File access error: C:\\pipe (Invalid argument)");
}

// Content that its maker writes lands as WriteFile's bytes do: whole, keeping the replaced file's
// mode and attributes, and a maker that fails leaves the old file and nothing beside it.
TEST_F(LinuxFileSystemTest, WritesFilesThatTheirMakersFill) {
  testing::BytesContent first("first");
  fs_.WriteFileFrom("C:\\made.kav", first);
  EXPECT_EQ(Get(C("made.kav")), "first");
  EXPECT_EQ(first.writes, 1);
  // The maker wrote into a temporary of the target's folder, not into the target.
  EXPECT_EQ(fs::path(first.written_to).parent_path(), fs::path(C("made.kav")).parent_path());
  EXPECT_NE(fs::path(first.written_to).filename(), "made.kav");

  ::chmod(C("made.kav").c_str(), 0640);
  SetDosAttrib(C("made.kav"), "0x4");
  testing::BytesContent second("second");
  fs_.WriteFileFrom("C:\\MADE.KAV", second);
  EXPECT_EQ(Get(C("made.kav")), "second");
  EXPECT_EQ(ModeOf(C("made.kav")), 0640u);
  EXPECT_EQ(DosAttrib(C("made.kav")), "0x4");

  testing::BytesContent failing("half");
  failing.fail = true;
  const std::string error = ErrorOf([&] { fs_.WriteFileFrom("C:\\made.kav", failing); });
  EXPECT_EQ(error, "61: Disk full: " + failing.written_to);
  EXPECT_EQ(Get(C("made.kav")), "second");
  EXPECT_EQ(Entries(C("")), std::vector<std::string>{"made.kav"});

  ::chmod(C("made.kav").c_str(), 0444);
  testing::BytesContent refused("third");
  EXPECT_EQ(ErrorOf([&] { fs_.WriteFileFrom("C:\\made.kav", refused); }),
            "70: Permission denied: C:\\made.kav");
  EXPECT_EQ(refused.writes, 0);
  EXPECT_EQ(ErrorOf([&] { fs_.WriteFileFrom("C:\\gone\\x.kav", refused); }),
            "76: Path not found: C:\\gone\\x.kav");
}

TEST_F(LinuxFileSystemTest, TellsOneFolderHoweverItIsSpelt) {
  fs::create_directories(C("Work/Sub"));
  fs::create_directories(C("Other"));
  Put(C("Work/file.txt"), "f");
  fs::create_directory_symlink(C("Work"), root_ + "/d/work-link");
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\Work", "C:\\Work", true},
      {"C:\\Work", "c:\\WORK\\", true},
      {"C:\\Work", "C:/Work/Sub/..", true},
      {"C:\\Work", "D:\\work-link", true},  // another drive, through a link
      {"C:\\Work", "C:\\Work\\Sub", false},
      {"C:\\Work", "C:\\Other", false},
      {"C:\\Work\\file.txt", "C:\\Work\\file.txt", false},  // a file is no folder
      {"C:\\Missing", "C:\\Missing", false},
      {"Z:\\Work", "Z:\\Work", false},  // no such drive
      {"E:\\", "E:\\", false},          // not ready
      {"C:\\", "C:\\", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_.SameFolder(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(fs_.SameFolder(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST_F(LinuxFileSystemTest, DeletesFiles) {
  Put(C("d/B.Txt"), "b");
  Put(C("d/ro.txt"), "r");
  ::chmod(C("d/ro.txt").c_str(), 0444);

  EXPECT_EQ(ErrorOf([&] { fs_.DeleteFile("C:\\d\\ro.txt"); }),
            "70: Permission denied: C:\\d\\ro.txt");
  EXPECT_EQ(ErrorOf([&] { fs_.DeleteFile("C:\\d\\none.txt"); }),
            "53: File not found: C:\\d\\none.txt");
  fs_.DeleteFile("c:\\D\\b.txt");
  EXPECT_EQ(Entries(C("d")), std::vector<std::string>{"ro.txt"});
  EXPECT_FALSE(fs_.FileExists("C:\\d\\b.txt"));

  fs_.CreateFolder("C:\\d\\Sub");
  EXPECT_TRUE(fs_.FolderExists("C:\\D\\SUB"));
  EXPECT_FALSE(fs_.FileExists("C:\\D\\SUB"));
  EXPECT_EQ(ErrorOf([&] { fs_.CreateFolder("C:\\d\\sub"); }),
            "58: File already exists: C:\\d\\sub");
  EXPECT_EQ(ErrorOf([&] { fs_.CreateFolder("C:\\x\\y"); }), "76: Path not found: C:\\x\\y");
}

TEST_F(LinuxFileSystemTest, CountsAndListsFolders) {
  Put(C("f/a.txt"), "");
  Put(C("f/.hidden"), "");
  Put(C("f/B.TXT"), "");
  for (const char* name : {"beta", "Alpha", "gamma", "Äpfel", "bad:name"}) {
    fs::create_directory(C(std::string("f/") + name));
  }
  fs::create_directory_symlink(C("f/beta"), C("f/Delta"));
  fs::create_symlink(C("f/a.txt"), C("f/link.txt"));

  EXPECT_EQ(fs_.CountFiles("C:\\F"), 4u);
  EXPECT_EQ(fs_.CountSubFolders("C:\\F"), 6u);
  EXPECT_EQ(fs_.SubFolders("C:\\f"),
            (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma", "Äpfel"}));
  EXPECT_EQ(fs_.CountFiles("C:\\f\\gamma"), 0u);
  EXPECT_EQ(ErrorOf([&] { fs_.CountFiles("C:\\missing"); }), "76: Path not found: C:\\missing");
  EXPECT_EQ(ErrorOf([&] { fs_.SubFolders("C:\\f\\a.txt"); }), "76: Path not found: C:\\f\\a.txt");
}

TEST_F(LinuxFileSystemTest, RemovesOnlyStaleTemporaries) {
  std::string own = "~kav-y.frm." + std::to_string(::getpid()) + ".12345678.tmp";
  const std::pair<std::string, bool> files[] = {
      {"~kav-Form1.frm.999999999.0badf00d.tmp", true},  // its process is gone
      {"~kav-a.b.c.2147483.abcdef01.tmp", true},
      {"~kav-P.kav.999999999.0badf00d.tmp-journal", true},  // the journal of a maker's temporary
      {own + "-journal", false},
      {own, false},                          // this process is writing it
      {"~kav-x.frm.1.0badf00d.tmp", false},  // process 1 still runs
      {"~kav-x.frm.tmp", false},             // not one of ours
      {"~kav-x.frm.999999999.xyz.tmp", false},
      {"notes.tmp", false},
      {"Form1.frm", false},
  };
  for (const auto& [name, stale] : files) Put(C("t/" + name), "x");
  fs::create_directory(C("t/~kav-dir.999999999.0badf00d.tmp"));

  fs_.RemoveStaleTemporaries("C:\\T");
  for (const auto& [name, stale] : files) EXPECT_EQ(fs::exists(C("t/" + name)), !stale) << name;
  EXPECT_TRUE(fs::exists(C("t/~kav-dir.999999999.0badf00d.tmp")));

  fs_.RemoveStaleTemporaries("C:\\missing");  // nothing to do, no error
  fs_.RemoveStaleTemporaries("Q:\\");
}

}  // namespace
}  // namespace kav

namespace kav {
namespace {

// Folder locks of conversions: one conversion's target may not lie inside or above another's,
// in this process (another file-system object) or in another process; one conversion's own
// targets may nest, but one folder is not locked twice.
TEST_F(LinuxFileSystemTest, FolderLocksRefuseTargetsInsideOrAboveAnotherConversions) {
  for (const char* folder : {"Out/X/Lib/Deep", "Out/Y"}) fs::create_directories(C(folder));
  struct Case {
    const char* held;
    const char* tried;
    bool same_conversion;
    bool locked;
  };
  const Case cases[] = {
      {"C:\\Out\\X", "C:\\Out\\X\\Lib", false, false},
      {"C:\\Out\\X", "c:\\out\\x\\lib\\deep\\", false, false},
      {"C:\\Out\\X", "C:\\Out", false, false},
      {"C:\\Out\\X", "C:\\Out\\X", false, false},
      {"C:\\Out\\X", "C:\\Out\\Y", false, true},
      {"C:\\Out\\X\\Lib", "C:\\Out\\X", false, false},
      {"C:\\Out\\X\\Lib", "C:\\Out\\Y", false, true},
      {"C:\\Out\\X", "C:\\Out\\X\\Lib", true, true},
      {"C:\\Out\\X\\Lib", "C:\\Out\\X", true, true},
      {"C:\\Out\\X", "c:\\out\\x\\", true, false},
      // Folders still to be made: held through the folders above them.
      {"C:\\Out\\X", "C:\\Out\\X\\New\\Deep", false, false},
      {"C:\\Out\\X", "C:\\Out\\Z\\New", false, true},
      {"C:\\Out\\X\\New", "C:\\Out\\X", false, false},
      {"C:\\Out\\X", "C:\\Out\\X\\New", true, true},
  };
  for (const Case& c : cases) {
    LinuxFileSystem other(prefix_);
    std::unique_ptr<FolderLock> held = fs_.TryLockFolder(c.held);
    ASSERT_NE(held, nullptr) << c.held;
    FileSystem& second = c.same_conversion ? static_cast<FileSystem&>(fs_) : other;
    std::unique_ptr<FolderLock> tried = second.TryLockFolder(c.tried);
    EXPECT_EQ(tried != nullptr, c.locked) << c.held << " then " << c.tried;
    EXPECT_FALSE(fs::exists(C("Out/Z"))) << "a lock made a folder";
    // The folder itself is held where it was there to lock; one still to be made is not.
    EXPECT_EQ(held->HoldsFolder(), fs_.FolderExists(c.held)) << c.held;
    if (tried != nullptr) {
      EXPECT_EQ(tried->HoldsFolder(), fs_.FolderExists(c.tried)) << c.tried;
    }
    // A folder still to be made holds off a target above it, as one that exists would.
    if (tried != nullptr && !c.same_conversion) {
      EXPECT_EQ(fs_.TryLockFolder("C:\\Out"), nullptr) << "above " << c.tried;
    }
    // Another conversion is held off the first one's folders while either holds its own.
    if (c.same_conversion && tried != nullptr) {
      held.reset();
      EXPECT_EQ(other.TryLockFolder(c.held), nullptr) << "after " << c.held << " went";
      EXPECT_EQ(other.TryLockFolder("C:\\Out"), nullptr) << "above " << c.tried;
    }
    held.reset();
    tried.reset();
    EXPECT_NE(other.TryLockFolder("C:\\Out"), nullptr) << "a lock was kept: " << c.held;
  }
}

// The same between processes: a child holds a target, the parent is refused inside and above.
TEST_F(LinuxFileSystemTest, FolderLocksOfAnotherProcess) {
  fs::create_directories(C("Out/X/Lib"));
  {
    std::optional<LinuxFileSystem> own;  // the child's
    std::unique_ptr<FolderLock> lock;
    testing::LockHolder child([&] {
      own.emplace(prefix_);
      lock = own->TryLockFolder("C:\\Out\\X");
      return lock != nullptr;
    });
    ASSERT_TRUE(child.holding());
    EXPECT_EQ(fs_.TryLockFolder("C:\\Out\\X\\Lib"), nullptr);
    EXPECT_EQ(fs_.TryLockFolder("C:\\Out"), nullptr);
  }
  EXPECT_NE(fs_.TryLockFolder("C:\\Out\\X\\Lib"), nullptr);
}

}  // namespace
}  // namespace kav
