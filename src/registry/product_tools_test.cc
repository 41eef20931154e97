#include "registry/product_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "files/linux_file_system.h"
#include "files/prefix.h"
#include "fixtures/temp_prefix.h"
#include "registry/file_registry_store.h"
#include "runtime/error.h"

namespace kav {
namespace {

using std::chrono::system_clock;

const std::string kDemoKey = std::string(kProjectsKey) + "\\Demo";

bool IsFolder(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Runs with the host's current directory set to `folder`.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& folder) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) != nullptr) old_ = buf;
    ok_ = ::chdir(folder.c_str()) == 0;
  }
  ~ScopedCurrentDirectory() {
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) std::abort();
  }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

class ProductToolsTest : public ::testing::Test {
 protected:
  ProductToolsTest() { EnsurePrefix(dir_.path()); }

  std::string DriveC() const { return dir_.path() + "/drive_c"; }

  testing::TempDir dir_;
  LinuxFileSystem fs_{dir_.path()};
  FileRegistryStore store_{dir_.path()};
  ProductTools tools_{store_, fs_};
};

TEST_F(ProductToolsTest, ReadValueGivesTheStoredTextOrTheDefault) {
  std::ofstream(dir_.path() + "/system.reg") << "WINE REGISTRY Version 2\n"
                                                "\n[Software\\\\Brelmark\\\\Kavorin\\\\4.0] 1\n"
                                                "\"LCID\"=dword:00000409\n"
                                                "\"Path\"=\"C:\\\\Kavorin\"\n"
                                                "\n[Software\\\\Brelmark\\\\Kavorin\\\\4.0\\\\"
                                                "Projects\\\\Demo] 1\n"
                                                "\"Path\"=\"C:\\\\Projects\\\\Demo\"\n";
  struct Case {
    Hive root;
    std::string key, name, fallback, expected;
  } cases[] = {
      {Hive::kLocalMachine, std::string(kStudioKey), "LCID", "FEHLER", "1033"},
      {Hive::kLocalMachine, std::string(kStudioKey), "path", "", "C:\\Kavorin"},
      {Hive::kLocalMachine, kDemoKey, "Path", "", "C:\\Projects\\Demo"},
      {Hive::kLocalMachine, std::string(kProjectsKey) + "\\Missing", "Path", "", ""},
      {Hive::kLocalMachine, std::string(kStudioKey), "Missing", "FEHLER", "FEHLER"},
      {Hive::kCurrentUser, std::string(kStudioKey), "DefaultProjectsPath", "FEHLER", "FEHLER"},
  };
  RegistryAccess& registry = tools_.GetRegistry();
  for (const Case& c : cases) {
    EXPECT_EQ(registry.ReadValue(c.root, c.key, c.name, c.fallback), c.expected)
        << c.key << " " << c.name;
  }
}

TEST_F(ProductToolsTest, WriteValueCreatesTheKeyAndReplacesOnlyItsValue) {
  RegistryAccess& registry = tools_.GetRegistry();
  const std::string key = std::string(kProjectsKey) + "\\Anlage_Client";
  registry.WriteValue(Hive::kLocalMachine, key, "Path", "C:\\Old");
  registry.WriteValue(Hive::kLocalMachine, key, "ProjectType", "Client");
  registry.WriteValue(Hive::kLocalMachine, key, "KavorinVersion", "4.0");
  registry.WriteValue(Hive::kLocalMachine, key, "PATH", "C:\\Projekte\\Anlage Client");
  registry.WriteValue(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", "C:\\Projekte");

  EXPECT_EQ(registry.ReadValue(Hive::kLocalMachine, key, "Path", "FEHLER"),
            "C:\\Projekte\\Anlage Client");
  EXPECT_EQ(registry.ReadValue(Hive::kLocalMachine, key, "ProjectType", "FEHLER"), "Client");
  EXPECT_EQ(registry.ReadValue(Hive::kLocalMachine, key, "KavorinVersion", "FEHLER"), "4.0");
  EXPECT_EQ(registry.ReadValue(Hive::kCurrentUser, kStudioKey, "DefaultProjectsPath", "FEHLER"),
            "C:\\Projekte");
  EXPECT_EQ(store_.Load(Hive::kLocalMachine).FindValue(key, "path")->name, "Path");
}

TEST_F(ProductToolsTest, WritesDatesAsLocalTime) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    std::time_t utc;
    std::string local;
  } cases[] = {
      {1719828000, "2024-07-01 12:00:00"},  // 10:00 UTC, summer time
      {1705361400, "2024-01-16 00:30:00"},  // 23:30 UTC, winter time, the next day
  };
  RegistryAccess& registry = tools_.GetRegistry();
  for (const Case& c : cases) {
    registry.WriteValue(Hive::kLocalMachine, kDemoKey, "LastTimeChange",
                        system_clock::from_time_t(c.utc) + std::chrono::milliseconds(999));
    EXPECT_EQ(registry.ReadValue(Hive::kLocalMachine, kDemoKey, "LastTimeChange", "FEHLER"),
              c.local)
        << c.utc;
  }
}

TEST_F(ProductToolsTest, EnsureFolderMakesEveryMissingLevel) {
  std::string share = dir_.path() + "/share";
  ASSERT_EQ(::mkdir(share.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_.path() + "/dosdevices/unc/srv").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(share.c_str(), (dir_.path() + "/dosdevices/unc/srv/share").c_str()), 0);
  ASSERT_EQ(::mkdir((DriveC() + "/Work").c_str(), 0755), 0);
  ScopedCurrentDirectory cwd(DriveC() + "/Work");
  ASSERT_TRUE(cwd.ok());

  struct Case {
    std::string folder, host;
  } cases[] = {
      {"C:\\Projekte\\Anlage\\Client", "/drive_c/Projekte/Anlage/Client"},
      {"C:\\Projekte\\Anlage\\Server\\", "/drive_c/Projekte/Anlage/Server"},
      {"c:\\PROJEKTE\\anlage\\Formeln", "/drive_c/Projekte/Anlage/Formeln"},
      {"C:/Vorwärts/Schräg", "/drive_c/Vorwärts/Schräg"},
      {"\\\\srv\\share\\Netz\\Tief", "/share/Netz/Tief"},
      {"Relativ\\Unter", "/drive_c/Work/Relativ/Unter"},
      {"\\Wurzel\\Unter", "/drive_c/Wurzel/Unter"},
  };
  FolderService& folders = tools_.GetFolderService();
  for (const Case& c : cases) {
    folders.EnsureFolder(c.folder);
    EXPECT_TRUE(IsFolder(dir_.path() + c.host)) << c.folder;
  }
  // Existing levels matched without regard to case were not made a second time.
  EXPECT_FALSE(IsFolder(DriveC() + "/PROJEKTE"));
  EXPECT_FALSE(IsFolder(DriveC() + "/Projekte/anlage"));
}

TEST_F(ProductToolsTest, EnsureFolderOnAMissingDriveRaises) {
  try {
    tools_.GetFolderService().EnsureFolder("Q:\\Projekte\\Neu");
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::to_string(e.number()) + " " + e.description(),
              "76 Path not found: Q:\\Projekte");
  }
}

}  // namespace
}  // namespace kav
