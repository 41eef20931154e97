/*
 * Derives the places of shipped files from the path of the running executable, and tries the
 * installed place before the build's own. A missing file gives nullopt, not an exception.
 */
#include "app/install_paths.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef KAV_WINDOW_MODE
#include "component/kav_connect.h"
#endif

namespace kav {
namespace {

namespace fs = std::filesystem;

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  // With an unreadable executable path the lookup starts from the current directory.
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// `relative` (from the installed bin folder) as installed beside this executable, else
// `in_build` when this is the build tree's executable.
std::optional<std::string> Shipped(const std::string& relative, const std::string& in_build) {
  std::error_code ec;
  const fs::path installed = fs::path(ExecutableFolder()) / relative;
  // Existence is tested on the path as joined; normalizing then only shortens the text, as
  // /usr/bin/../share to /usr/share.
  if (fs::exists(installed, ec)) return installed.lexically_normal().string();
  if (RunningFromBuildTree() && fs::exists(in_build, ec)) return in_build;
  return std::nullopt;
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink writes no terminating NUL, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

bool RunningFromBuildTree() {
  std::error_code ec;
  // Compares the files themselves, not the spelling of their paths; an error counts as no.
  return fs::equivalent(ExecutablePath(), KAV_BUILD_EXECUTABLE, ec) && !ec;
}

std::optional<std::string> ExamplesFolder() {
  return Shipped(KAV_BIN_TO_DATA "/examples", KAV_SOURCE_EXAMPLES);
}

#ifdef KAV_WINDOW_MODE
std::optional<std::string> ComponentFile() {
  return Shipped(std::string(KAV_BIN_TO_COMPONENT "/") + KAV_CONNECT_LIBRARY,
                 KAV_PLUGIN_BUILD_PATH);
}
#else
std::optional<std::string> ComponentFile() { return std::nullopt; }
#endif

}  // namespace kav
