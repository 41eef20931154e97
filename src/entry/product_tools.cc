/*
 * Reads and writes registry values through store_, with dates stored as local time text, and
 * creates folder paths level by level through fs_.
 */
#include "entry/product_tools.h"

#include <ctime>

#include "platform/error.h"

namespace kav {

std::string RegistryAccess::ReadValue(Hive root, std::string_view key, std::string_view name,
                                      std::string_view fallback) {
  auto value = store_.Read(root, key, name);
  // A stored empty value is returned as it is; the fallback stands in only when Read yields
  // nothing.
  return value ? *value : std::string(fallback);
}

void RegistryAccess::WriteValue(Hive root, std::string_view key, std::string_view name,
                                std::string_view value) {
  store_.Write(root, key, name, value);
}

void RegistryAccess::WriteValue(Hive root, std::string_view key, std::string_view name,
                                std::chrono::system_clock::time_point date) {
  store_.Write(root, key, name, FormatLocalDateTime(date));
}

std::string FormatLocalDateTime(std::chrono::system_clock::time_point t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

void FolderService::EnsureFolder(std::string_view folder) {
  if (fs_.FolderExists(folder)) return;
  // Walk down from the drive, creating each level that is missing.
  std::string path(folder);
  std::vector<size_t> cuts;
  size_t start = 0;
  if (path.rfind("\\\\", 0) == 0) {
    // \\server\share is the root of a network path.
    size_t server_end = path.find('\\', 2);
    start = server_end == std::string::npos ? path.size() : path.find('\\', server_end + 1);
    if (start == std::string::npos) start = path.size();
  } else {
    start = path.find('\\');
    if (start == std::string::npos) start = 0;
  }
  // Each cut is the end of one level below the root. "C:\a\b" has start 2 and cuts 4 and 6, giving
  // "C:\a" and "C:\a\b"; "\\srv\shr\x" has start 9 and the single cut 11, so server and share are
  // not created.
  for (size_t i = start + 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') cuts.push_back(i);
  }
  for (size_t cut : cuts) {
    std::string level = path.substr(0, cut);
    // A trailing separator adds a cut: "C:\a\" gives 4 and 5, and the second level, ending in a
    // backslash, names a folder already handled.
    if (level.empty() || level.back() == '\\' || level.back() == '/') continue;
    if (!fs_.FolderExists(level)) fs_.CreateFolder(level);
  }
  if (!fs_.FolderExists(folder)) Raise(err::kPathNotFound, "Path not found: " + path);
}

}  // namespace kav
