#include "registry/product_tools.h"

#include <ctime>

#include "runtime/error.h"

namespace kav {

std::string RegistryAccess::ReadValue(Hive root, std::string_view key, std::string_view name,
                                      std::string_view fallback) {
  auto value = store_.Read(root, key, name);
  return value ? *value : std::string(fallback);
}

void RegistryAccess::WriteValue(Hive root, std::string_view key, std::string_view name,
                                std::string_view value) {
  store_.Write(root, key, name, value);
}

void RegistryAccess::WriteValues(Hive root, std::string_view key,
                                 std::span<const RegistryString> values) {
  store_.WriteValues(root, key, values);
}

void RegistryAccess::WriteKeyValues(Hive root, std::span<const RegistryKeyValues> keys) {
  store_.WriteKeyValues(root, keys);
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
  const std::string path(folder);
  auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  auto next_separator = [&](size_t from) {
    while (from < path.size() && !is_separator(path[from])) ++from;
    return from;
  };
  // The levels below the root are made one by one: after "X:", after "\\server\share", or from
  // the start of a path relative to the current directory (whose first level may be missing too).
  size_t root_end = 0;
  if (path.size() >= 2 && path[1] == ':') {
    root_end = 2;
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    root_end = next_separator(next_separator(2) + 1);
  }
  for (size_t i = root_end + 1; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    if (is_separator(path[i - 1])) continue;
    std::string level = path.substr(0, i);
    if (!fs_.FolderExists(level)) fs_.CreateFolder(level);
  }
  if (!fs_.FolderExists(folder)) Raise(err::kPathNotFound, "Path not found: " + path);
}

}  // namespace kav
