/*
 * Chooses the host folder of a prefix and fills it on first use. The functions that read the
 * environment only fetch the variables and hand them on as optional strings; every successful
 * choice ends in ResolvePrefix, which makes the path absolute and normal. EnsurePrefix takes the
 * presence of dosdevices as the sign of a finished prefix, so it creates drive_c first and puts
 * the drive map in place last.
 */
#include "files/prefix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "runtime/error.h"

namespace kav {
namespace {

bool Given(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once, because a later setenv may overwrite the storage that getenv points to.
  return std::string(value);
}

// An entry that already exists counts as success, so two runs may both come through here for
// drive_c.
void MakeFolder(const std::string& host) {
  if (::mkdir(host.c_str(), 0777) != 0 && errno != EEXIST) RaiseFromErrno(errno, host);
}

void MakeLink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) RaiseFromErrno(errno, link);
}

}  // namespace

std::string ResolvePrefixFromEnvironment(std::optional<std::string> option) {
  return ResolvePrefix(std::move(option), Env("KAVORIN_PREFIX"), Env("HOME"));
}

std::string ResolvePrefix(std::optional<std::string> option, std::optional<std::string> env_value,
                          std::optional<std::string> home) {
  std::filesystem::path chosen;
  if (Given(option)) {
    chosen = *option;
  } else if (Given(env_value)) {
    chosen = *env_value;
  } else if (Given(home)) {
    chosen = std::filesystem::path(*home) / ".kavorin";
  } else {
    Raise(err::kInvalidArgument,
          "Invalid argument: no prefix folder (--prefix, KAVORIN_PREFIX and HOME are unset)");
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(chosen, ec);
  if (ec) RaiseFromErrno(ec.value(), chosen.string());
  // Purely lexical, so symbolic links are not followed: "/a/./b/../c/" becomes "/a/c/", and the
  // loop then cuts it to "/a/c". The size check keeps the root "/" from becoming empty.
  std::string normal = absolute.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string ResolveWinePrefix(std::optional<std::string> wineprefix,
                              std::optional<std::string> home) {
  // Passed as the option, so ResolvePrefix only normalises it and has no other source to fall back
  // on.
  if (Given(wineprefix)) return ResolvePrefix(wineprefix, std::nullopt, std::nullopt);
  if (Given(home)) return ResolvePrefix((std::filesystem::path(*home) / ".wine").string(), {}, {});
  Raise(err::kInvalidArgument, "Invalid argument: no Wine prefix (WINEPREFIX and HOME are unset)");
}

std::string ResolveWinePrefixFromEnvironment() {
  return ResolveWinePrefix(Env("WINEPREFIX"), Env("HOME"));
}

void EnsurePrefix(const std::string& host_dir) {
  std::error_code ec;
  std::filesystem::create_directories(host_dir, ec);
  if (ec) RaiseFromErrno(ec.value(), host_dir);
  std::string dosdevices = host_dir + "/dosdevices";
  struct stat st;
  if (::lstat(dosdevices.c_str(), &st) == 0) return;

  MakeFolder(host_dir + "/drive_c");
  // Build the drive map aside and move it into place in one step.
  std::string staging = host_dir + "/.dosdevices-XXXXXX";
  // mkdtemp writes the unique name into `staging` itself. The folder lies inside the prefix,
  // beside its final place, so that the rename need not cross file systems.
  if (::mkdtemp(staging.data()) == nullptr) RaiseFromErrno(errno, host_dir);
  try {
    // Relative to the folder that holds the link, so it stays right after the rename.
    MakeLink("../drive_c", staging + "/c:");
    MakeLink("/", staging + "/z:");
    MakeFolder(staging + "/unc");
    // mkdtemp made it private; the drive map is for reading like any folder.
    if (::chmod(staging.c_str(), 0755) != 0) RaiseFromErrno(errno, staging);
    if (::rename(staging.c_str(), dosdevices.c_str()) != 0) {
      // Another run made it first: theirs stands.
      if (errno != EEXIST && errno != ENOTEMPTY) RaiseFromErrno(errno, dosdevices);
      std::filesystem::remove_all(staging, ec);
    }
  } catch (...) {
    // The error code overload does not throw for file system errors, so the first error is the one
    // that reaches the caller.
    std::filesystem::remove_all(staging, ec);
    throw;
  }
}

}  // namespace kav
