// The studio's tools component: registry access and folder creation, on the platform ports.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "registry/registry_store.h"
#include "runtime/clock.h"

namespace kav {

inline constexpr std::string_view kStudioKey = "Software\\Brelmark\\Kavorin\\4.0";
inline constexpr std::string_view kProjectsKey = "Software\\Brelmark\\Kavorin\\4.0\\Projects";
// The default that marks a missing registry value.
inline constexpr std::string_view kMissing = "FEHLER";

class RegistryAccess {
 public:
  explicit RegistryAccess(RegistryStore& store) : store_(store) {}
  // The stored text, or `fallback` when key or value is missing.
  std::string ReadValue(Hive root, std::string_view key, std::string_view name,
                        std::string_view fallback);
  // Stores a string value (type 1), creating the key; raises on failure.
  void WriteValue(Hive root, std::string_view key, std::string_view name, std::string_view value);
  // Stores several string values under one key as one change of the store (see RegistryStore).
  void WriteValues(Hive root, std::string_view key, std::span<const RegistryString> values);
  // Stores the values of several keys as one change of the store (see RegistryStore).
  void WriteKeyValues(Hive root, std::span<const RegistryKeyValues> keys);
  // Stores a date as a string value (type 1), as "YYYY-MM-DD HH:MM:SS" in local time.
  void WriteValue(Hive root, std::string_view key, std::string_view name,
                  std::chrono::system_clock::time_point date);

 private:
  RegistryStore& store_;
};

class FolderService {
 public:
  explicit FolderService(FileSystem& fs) : fs_(fs) {}
  // Creates the folder with every missing level above it.
  void EnsureFolder(std::string_view folder);

 private:
  FileSystem& fs_;
};

class ProductTools {
 public:
  ProductTools(RegistryStore& store, FileSystem& fs) : registry_(store), folders_(fs) {}
  RegistryAccess& GetRegistry() { return registry_; }
  FolderService& GetFolderService() { return folders_; }

 private:
  RegistryAccess registry_;
  FolderService folders_;
};

// Formats a time point as local "YYYY-MM-DD HH:MM:SS".
std::string FormatLocalDateTime(std::chrono::system_clock::time_point t);

}  // namespace kav
