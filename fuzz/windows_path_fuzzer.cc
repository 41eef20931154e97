// The Windows-path mapping: whatever the text, a parsed path holds no empty, "." or ".."
// component (but the leading ".." of a relative one), writes back to a text that parses to the
// same path, and its absolute form climbs no higher than its drive's root. Through the real file
// system over a prefix with drives C: and D: and the share \\srv\share, no text resolves to a
// host path outside the folder of the drive or share it names.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/linux_file_system.h"
#include "files/windows_path.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

struct Prefix {
  std::string dir, drive_c, drive_d, share;
  std::unique_ptr<kav::LinuxFileSystem> files;

  Prefix() {
    std::string pattern = (fs::temp_directory_path() / "kavfuzz-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    for (const char* d : {"/drive_c/Cur/Dir", "/drive_c/Sub", "/drive_d", "/share/x",
                          "/prefix/dosdevices/unc/srv"}) {
      fs::create_directories(dir + d);
    }
    fs::create_directory_symlink("../../drive_c", dir + "/prefix/dosdevices/c:");
    fs::create_directory_symlink("../../drive_d", dir + "/prefix/dosdevices/d:");
    fs::create_directory_symlink("../../../../share", dir + "/prefix/dosdevices/unc/srv/share");
    // A link inside drive D: back up to C: is the user's own business, not the mapping's.
    drive_c = fs::canonical(dir + "/drive_c");
    drive_d = fs::canonical(dir + "/drive_d");
    share = fs::canonical(dir + "/share");
    files = std::make_unique<kav::LinuxFileSystem>(dir + "/prefix");
    // Relative paths start in C:\Cur\Dir.
    if (::chdir((drive_c + "/Cur/Dir").c_str()) != 0) std::abort();
  }
  ~Prefix() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Prefix& ThePrefix() {
  static Prefix prefix;
  return prefix;
}

bool Within(const std::string& host, const std::string& root) {
  return host == root || host.starts_with(root + "/");
}

void CheckComponents(const kav::WindowsPath& path, const std::string& text) {
  bool leading =
      path.root == kav::PathRoot::kRelative || path.root == kav::PathRoot::kDriveRelative;
  for (const std::string& c : path.components) {
    if (c == ".." && leading) continue;
    leading = false;
    KAV_FUZZ_CHECK(!c.empty() && c != "." && c != "..", "component \"" + c + "\" of " + text);
    KAV_FUZZ_CHECK(c.find_first_of("\\/") == std::string::npos, "separator in a component");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Prefix& prefix = ThePrefix();
  if (std::optional<kav::WindowsPath> path = kav::ParseWindowsPath(text)) {
    CheckComponents(*path, text);
    const std::string joined = kav::JoinWindowsPath(*path);
    const std::optional<kav::WindowsPath> again = kav::ParseWindowsPath(joined);
    KAV_FUZZ_CHECK(again && *again == *path, "\"" + joined + "\" parses otherwise than " + text);

    kav::WindowsPath current;
    current.root = kav::PathRoot::kDrive;
    current.drive = 'C';
    current.components = {"Cur", "Dir"};
    const kav::WindowsPath absolute = kav::MakeAbsolute(*path, current);
    KAV_FUZZ_CHECK(absolute.IsAbsolute(), "not absolute: " + text);
    CheckComponents(absolute, text);
  }

  std::string host;
  try {
    host = prefix.files->ToHostPath(text);
  } catch (const kav::RuntimeError&) {
    return 0;  // no path, or a drive that is not mapped
  }
  KAV_FUZZ_CHECK(
      Within(host, prefix.drive_c) || Within(host, prefix.drive_d) || Within(host, prefix.share),
      "\"" + text + "\" resolves outside every drive: " + host);
  KAV_FUZZ_CHECK(host.find("/../") == std::string::npos && !host.ends_with("/..") &&
                     host.find("/./") == std::string::npos,
                 "\"" + text + "\" climbs: " + host);
  // The drive named is the drive reached.
  const std::optional<kav::WindowsPath> path = kav::ParseWindowsPath(text);
  if (path && path->root == kav::PathRoot::kDrive) {
    const std::string& root = path->drive == 'C' ? prefix.drive_c : prefix.drive_d;
    KAV_FUZZ_CHECK(Within(host, root), "\"" + text + "\" leaves its drive: " + host);
  }
  return 0;
}
