/*
 * Tests the choice of the prefix folder and the making of a new one. The choosers are run from
 * tables, first with the values passed in and then through real environment variables, which
 * ScopedEnv sets for one case and puts back afterwards. The EnsurePrefix tests work on real
 * folders under a temporary directory and check what is created as well as what must stay
 * untouched.
 */
#include "files/prefix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "files/linux_file_system.h"
#include "fixtures/temp_prefix.h"
#include "runtime/error.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

// Calls the chooser with explicit values, so the outcome does not depend on the variables of the
// test run.
TEST(PrefixTest, ResolvesOptionThenEnvironmentThenHome) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt option, env, home;
    std::string expected;
  };
  // The rows go down the order of precedence. The fourth has empty strings for the first two
  // sources, which must fall through to home, and a trailing "/" on home that must not double in
  // the result. The last covers normalisation: "b" is removed by "..", and the final "/" is
  // dropped.
  const Case cases[] = {
      {"/opt/p", "/env/p", "/home/u", "/opt/p"},
      {std::nullopt, "/env/p", "/home/u", "/env/p"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.kavorin"},
      {"", "", "/home/u/", "/home/u/.kavorin"},
      {"/a/./b/../c/", std::nullopt, std::nullopt, "/a/c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePrefix(c.option, c.env, c.home), c.expected) << c.option.value_or("-");
  }
  // A relative folder hangs off the current directory, which is read here because it differs
  // between test runs.
  std::string cwd = fs::current_path();
  EXPECT_EQ(ResolvePrefix("rel/p", std::nullopt, std::nullopt), cwd + "/rel/p");
  try {
    ResolvePrefix(std::nullopt, std::nullopt, std::nullopt);
    // Reached only if the call above returned instead of raising.
    ADD_FAILURE() << "no prefix at all";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kInvalidArgument);
    EXPECT_EQ(e.description(),
              "Invalid argument: no prefix folder (--prefix, KAVORIN_PREFIX and HOME are unset)");
  }
}

// Sets or unsets an environment variable for the scope, and restores it after.
class ScopedEnv {
 public:
  // The old value is copied before Set runs, since setenv may invalidate the pointer that getenv
  // returned.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  // A copy would restore the variable a second time, possibly after another scope had changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Not copied, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty when the variable was unset before, in which case the destructor unsets it again instead
  // of leaving it blank.
  std::optional<std::string> old_;
};

// Covers unset and blank variables separately, because Env reports them differently and the
// chooser must treat them alike.
TEST(PrefixTest, ReadsTheEnvironmentWhenNoFolderIsGiven) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt option, env, home;
    std::string expected;  // empty: no prefix
  };
  const Case cases[] = {
      {"/opt/p", "/env/p", "/home/u", "/opt/p"},
      {std::nullopt, "/env/p", "/home/u", "/env/p"},
      {std::nullopt, "", "/home/u", "/home/u/.kavorin"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.kavorin"},
      {"", std::nullopt, "/home/u", "/home/u/.kavorin"},
      {std::nullopt, std::nullopt, "", ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Both objects live for one pass of the loop, so each row starts from the original
    // environment.
    ScopedEnv prefix("KAVORIN_PREFIX", c.env);
    ScopedEnv home("HOME", c.home);
    // Stays empty when the call raises, which is how the rows without a prefix match their empty
    // `expected`.
    std::string resolved;
    try {
      resolved = ResolvePrefixFromEnvironment(c.option);
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), err::kInvalidArgument);
    }
    EXPECT_EQ(resolved, c.expected)
        << c.option.value_or("-") << " " << c.env.value_or("-") << " " << c.home.value_or("-");
  }
}

TEST(PrefixTest, ResolvesTheWinePrefixAsWineDoes) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt wineprefix, home;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/wine", "/home/u", "/srv/wine"},
      {std::nullopt, "/home/u", "/home/u/.wine"},
      {"", "/home/u/", "/home/u/.wine"},
      {"/a/./b/../c/", std::nullopt, "/a/c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveWinePrefix(c.wineprefix, c.home), c.expected) << c.wineprefix.value_or("-");
    // A row without home is checked only through the direct call above.
    if (!c.home) continue;
    ScopedEnv wineprefix("WINEPREFIX", c.wineprefix);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(ResolveWinePrefixFromEnvironment(), c.expected) << c.wineprefix.value_or("-");
  }
  EXPECT_EQ(ResolveWinePrefix("rel/w", std::nullopt), fs::current_path().string() + "/rel/w");
  try {
    // An empty WINEPREFIX must count as missing, so with no home this raises as well.
    ResolveWinePrefix("", std::nullopt);
    ADD_FAILURE() << "no Wine prefix at all";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::kInvalidArgument);
    EXPECT_EQ(e.description(), "Invalid argument: no Wine prefix (WINEPREFIX and HOME are unset)");
  }
}

TEST(PrefixTest, MakesADefaultPrefixOnFirstUse) {
  testing::TempDir temp;
  // Neither "new" nor "prefix" exists yet, so missing parent folders have to be created too.
  std::string prefix = temp.path() + "/new/prefix";
  EnsurePrefix(prefix);

  EXPECT_TRUE(fs::is_directory(prefix + "/drive_c"));
  // Reads the link text itself; following the link would not show whether the target was stored as
  // relative.
  EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/c:"), "../drive_c");
  EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/z:"), "/");
  EXPECT_TRUE(fs::is_directory(prefix + "/dosdevices/unc"));
  EXPECT_FALSE(fs::exists(prefix + "/system.reg"));
  EXPECT_FALSE(fs::exists(prefix + "/user.reg"));
  // Only the prefix's own pieces: no staging folder is left beside them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(prefix)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dosdevices", "drive_c"}));

  // The result is usable as it stands.
  LinuxFileSystem file_system(prefix);
  // Goes through the c: link into drive_c, which shows that the relative target resolves from its
  // final place.
  file_system.WriteFile("C:\\hello.txt", "hi");
  EXPECT_TRUE(fs::exists(prefix + "/drive_c/hello.txt"));
  EXPECT_EQ(file_system.ToWindowsPath("/usr"), "Z:\\usr");
}

// The prefix here is deliberately incomplete: it has no z:, no unc and no drive_c, and its c:
// points elsewhere. Since dosdevices exists, nothing may be added or repaired.
TEST(PrefixTest, LeavesAnExistingPrefixAsItIs) {
  testing::TempDir temp;
  std::string prefix = temp.path();
  fs::create_directories(prefix + "/dosdevices");
  fs::create_directories(prefix + "/elsewhere");
  fs::create_directory_symlink("../elsewhere", prefix + "/dosdevices/c:");
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // EnsurePrefix runs.
  std::ofstream(prefix + "/system.reg") << "WINE REGISTRY Version 2\n";

  EnsurePrefix(prefix);
  // The second call shows that repeating it changes nothing either.
  EnsurePrefix(prefix);

  EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/c:"), "../elsewhere");
  EXPECT_FALSE(fs::exists(prefix + "/dosdevices/z:"));
  EXPECT_FALSE(fs::exists(prefix + "/dosdevices/unc"));
  EXPECT_FALSE(fs::exists(prefix + "/drive_c"));
  // The line written above has 23 characters and a newline, so 24 bytes mean that the file kept
  // its size.
  EXPECT_EQ(fs::file_size(prefix + "/system.reg"), 24u);
}

}  // namespace
}  // namespace kav
