// A file system that forwards every call to another one. A test double or a decorator derives
// from it and overrides only the calls it changes, calling the base to go on to the target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace kav {

class FileSystemWrapper : public FileSystem {
 public:
  // `target` outlives the wrapper.
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  FileSystem& target() const { return target_; }

  bool FileExists(std::string_view path) override { return target_.FileExists(path); }
  bool FolderExists(std::string_view path) override { return target_.FolderExists(path); }
  bool DriveExists(std::string_view path) override { return target_.DriveExists(path); }
  bool DriveReady(std::string_view path) override { return target_.DriveReady(path); }
  std::vector<DriveInfo> Drives() override { return target_.Drives(); }
  uint32_t GetAttributes(std::string_view path) override { return target_.GetAttributes(path); }
  void SetAttributes(std::string_view path, uint32_t attributes) override {
    target_.SetAttributes(path, attributes);
  }
  void CopyFile(std::string_view source, std::string_view target) override {
    target_.CopyFile(source, target);
  }
  // CopyFileIfExists is left to the base, which makes it the wrapper's own FileExists and
  // CopyFile: a wrapper that changes either (a fault injector) sees both calls. A wrapper that
  // only adds checks may hand it on itself. So is CopyFilesIfExist, one copy after the other.
  void DeleteFile(std::string_view path) override { target_.DeleteFile(path); }
  void CreateFolder(std::string_view path) override { target_.CreateFolder(path); }
  size_t CountFiles(std::string_view folder) override { return target_.CountFiles(folder); }
  size_t CountSubFolders(std::string_view folder) override {
    return target_.CountSubFolders(folder);
  }
  std::vector<std::string> SubFolders(std::string_view folder) override {
    return target_.SubFolders(folder);
  }
  std::string ActualName(std::string_view path) override { return target_.ActualName(path); }
  std::string ReadFile(std::string_view path) override { return target_.ReadFile(path); }
  void WriteFile(std::string_view path, std::string_view bytes) override {
    target_.WriteFile(path, bytes);
  }
  void WriteFileFrom(std::string_view path, FileContent& content) override {
    target_.WriteFileFrom(path, content);
  }
  std::string ReadOnlyOrigin(std::string_view path) override {
    return target_.ReadOnlyOrigin(path);
  }
  void RemoveStaleTemporaries(std::string_view folder) override {
    target_.RemoveStaleTemporaries(folder);
  }
  std::string CurrentDirectory() override { return target_.CurrentDirectory(); }
  std::string ToHostPath(std::string_view path) override { return target_.ToHostPath(path); }
  std::optional<std::string> ToWindowsPath(std::string_view host_path) override {
    return target_.ToWindowsPath(host_path);
  }
  bool SameFolder(std::string_view a, std::string_view b) override {
    return target_.SameFolder(a, b);
  }
  // Forwarded, so that the target's folders are the ones locked.
  std::unique_ptr<FolderLock> TryLockFolder(std::string_view folder) override {
    return target_.TryLockFolder(folder);
  }

 private:
  FileSystem& target_;
};

}  // namespace kav
