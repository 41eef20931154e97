/*
 * Checks which view is chosen and where keys end up, using hive files in a temporary directory.
 * Each hive is written first, then opened by a file store that a StudioView wraps. Results of
 * writes are checked by loading the hive from the store itself, so the view's routing cannot hide
 * a key in the wrong place. The view caches its choice, so every architecture and key combination
 * gets its own directory, store and view.
 */
#include "registry/studio_view.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/temp_prefix.h"
#include "registry/file_registry_store.h"
#include "registry/product_tools.h"
#include "registry/wine_registry.h"

namespace kav {
namespace {

constexpr std::string_view kNative = "Software\\Brelmark\\Kavorin\\4.0";
constexpr std::string_view kWow = "Software\\Wow6432Node\\Brelmark\\Kavorin\\4.0";

// A system.reg of the given architecture with the studio key in the views asked for.
std::string HiveFile(const char* arch, bool native, bool wow) {
  // Four backslashes in these literals are two in the file, which the hive parser reads as one.
  // The first line must match the parser's header exactly.
  std::string file =
      std::string("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n") +
      "#arch=" + arch + "\n";
  if (native) {
    file += "\n[Software\\\\Brelmark\\\\Kavorin\\\\4.0] 1700000000\n\"Path\"=\"C:\\\\Native\"\n";
  }
  if (wow) {
    file +=
        "\n[Software\\\\Wow6432Node\\\\Brelmark\\\\Kavorin\\\\4.0] 1700000000\n"
        "\"Path\"=\"C:\\\\Wow\"\n";
  }
  return file;
}

TEST(StudioView, UsesTheViewThatHoldsTheStudio) {
  // With both studio keys present, win64 picks the 32-bit view but win32 the native one: a
  // Wow6432Node key counts only where the store has two views.
  struct Case {
    const char* arch;
    bool native, wow;
    bool thirty_two_bit;
  } cases[] = {
      {"win64", true, false, false},  {"win64", false, true, true},  {"win64", true, true, true},
      {"win64", false, false, false}, {"win32", false, true, false}, {"win32", true, true, false},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.arch) + (c.native ? " native" : "") + (c.wow ? " wow" : "");
    testing::TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // store opens it.
    std::ofstream(dir.path() + "/system.reg") << HiveFile(c.arch, c.native, c.wow);
    FileRegistryStore store(dir.path());
    StudioView view(store);

    EXPECT_EQ(view.ThirtyTwoBit(), c.thirty_two_bit) << what;
    // A win32 hive with only the Wow6432Node key stays native, where no "Path" exists, so nullptr
    // stands for an expected nullopt.
    const char* studio = c.thirty_two_bit ? "C:\\Wow" : (c.native ? "C:\\Native" : nullptr);
    EXPECT_EQ(view.Read(Hive::kLocalMachine, kNative, "Path"),
              studio ? std::optional<std::string>(studio) : std::nullopt)
        << what;

    // A project registered through the view lands in the studio's view, and only there.
    const RegistryString values[] = {{"Path", "C:\\S"}, {"ProjectType", "Server"}};
    view.WriteValues(Hive::kLocalMachine, std::string(kProjectsKey) + "\\S", values);
    view.Write(Hive::kLocalMachine, std::string(kProjectsKey) + "\\C", "Path", "C:\\C");
    WineRegistry written = store.Load(Hive::kLocalMachine);
    const std::string in = std::string(c.thirty_two_bit ? kWow : kNative) + "\\Projects\\";
    // The opposite branch must hold neither project, which also catches a write that goes to both
    // views.
    const std::string out = std::string(c.thirty_two_bit ? kNative : kWow) + "\\Projects\\";
    EXPECT_EQ(written.ReadText(in + "S", "ProjectType"), "Server") << what;
    EXPECT_EQ(written.ReadText(in + "C", "Path"), "C:\\C") << what;
    EXPECT_EQ(written.FindKey(out + "S"), nullptr) << what;
    EXPECT_EQ(written.FindKey(out + "C"), nullptr) << what;
    view.DeleteKey(Hive::kLocalMachine, std::string(kProjectsKey) + "\\C");
    // Loads the hive again, because `written` was taken before the deletion.
    EXPECT_EQ(store.Load(Hive::kLocalMachine).FindKey(in + "C"), nullptr) << what;
  }
}

TEST(StudioView, RoutesOnlyHklmSoftwareOutsideClassesAndTheViewItself) {
  testing::TempDir dir;
  // This hive selects the 32-bit view, so a key that comes back unchanged below was exempted by
  // Route's own rules, not by a native choice.
  std::ofstream(dir.path() + "/system.reg") << HiveFile("win64", false, true);
  FileRegistryStore store(dir.path());
  StudioView view(store);
  // The rows also cover case, empty levels and "Softwares", which must not match since whole
  // levels are compared, not prefixes.
  const struct {
    Hive hive;
    const char* key;
    const char* routed;
  } cases[] = {
      {Hive::kLocalMachine, "Software\\Brelmark\\Kavorin\\4.0",
       "Software\\Wow6432Node\\Brelmark\\Kavorin\\4.0"},
      {Hive::kLocalMachine, "\\software\\\\Brelmark\\Kavorin\\4.0\\",
       "Software\\Wow6432Node\\Brelmark\\Kavorin\\4.0"},
      {Hive::kLocalMachine, "SOFTWARE", "Software\\Wow6432Node"},
      {Hive::kLocalMachine, "Software\\Wow6432Node\\X", "Software\\Wow6432Node\\X"},
      {Hive::kLocalMachine, "Software\\Classes\\CLSID\\X", "Software\\Classes\\CLSID\\X"},
      {Hive::kLocalMachine, "System\\CurrentControlSet", "System\\CurrentControlSet"},
      {Hive::kLocalMachine, "Softwares\\X", "Softwares\\X"},
      {Hive::kCurrentUser, "Software\\Brelmark\\Kavorin\\4.0", "Software\\Brelmark\\Kavorin\\4.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view.Route(c.hive, c.key), c.routed) << c.key;
  }
}

}  // namespace
}  // namespace kav
