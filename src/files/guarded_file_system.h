// A file system that forwards every call to another and refuses the writes a conversion must
// never make: into a file of the single project, and, once the target directories are known,
// anywhere outside them (a link inside a target that leads elsewhere is not followed).
//
// Paths are compared as the host sees them: each is mapped through the wrapped file system's
// drive map and its folders resolved through every link, so that another spelling, another
// drive letter, a share or a link to the same place is the same file. Reads pass unchecked.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/file_system_wrapper.h"

namespace kav {

class GuardedFileSystem : public FileSystemWrapper {
 public:
  explicit GuardedFileSystem(FileSystem& inner) : FileSystemWrapper(inner) {}

  // Adds files (Windows paths; missing ones too) that no write may touch.
  void Protect(const std::vector<std::string>& files);
  // From now on writes must land inside one of `folders` (existing Windows paths).
  void KeepWritesInside(const std::vector<std::string>& folders);
  // Forgets the protected files and the folders: every write passes again.
  void Reset();

  // Raises 70 when a write to `path` would touch a protected file or land outside the folders.
  // `follows_links`: the write changes what a link at `path` leads to (attributes), rather than
  // replacing the link itself.
  void CheckWrite(std::string_view path, bool follows_links = false);

  void SetAttributes(std::string_view path, uint32_t attributes) override;
  void CopyFile(std::string_view source, std::string_view target) override;
  // Checks the target once the source is found: a missing source is no copy, wherever it
  // would have gone.
  bool CopyFileIfExists(std::string_view source, std::string_view target,
                        const std::function<void()>& found) override;
  // Hands the copies on at once, each target checked as CopyFileIfExists checks it.
  void CopyFilesIfExist(std::span<CopyRequest> copies,
                        const std::function<void(size_t)>& found) override;
  void DeleteFile(std::string_view path) override;
  void CreateFolder(std::string_view path) override;
  void WriteFile(std::string_view path, std::string_view bytes) override;
  void WriteFileFrom(std::string_view path, FileContent& content) override;
  void RemoveStaleTemporaries(std::string_view folder) override;

 private:
  // The host path of `path` with its folders resolved through links; empty when its drive is
  // not mapped (the write then fails by itself).
  std::string Resolved(std::string_view path);
  // Protects, when the host entry `host` is a link, what it leads to.
  void ProtectWhereItLeads(const std::string& host);
  // What a write's check found: the entry's host path as mapped, its case folded (empty when it
  // cannot be told, e.g. for a path relative to the current directory), and resolved through the
  // links of its folder (empty when its drive is not mapped).
  struct Written {
    std::string folded_host;
    std::string resolved;
    std::string entry;  // `resolved` as Entry() gives it, where it came at no cost; else empty
  };
  // Resolved for a write, through folders_.
  Written ResolvedForWrite(std::string_view path);
  // CheckWrite, returning what it found.
  Written Check(std::string_view path, bool follows_links = false);
  // Forgets the folders at or below the entry a write is about to replace: the entry may be a
  // link, or a new name that a folder's other spelling will now match. Without a folded host,
  // forgets all.
  void ForgetBelow(const Written& written);

  // The folders a write's check has resolved, by the Windows path as given (absolute ones
  // only): a conversion writes thousands of files into a few folders, a dry run into folders
  // that exist only in its overlay. Each holds the
  // folder's host path as mapped, its case folded (what ForgetBelow compares), resolved through
  // links, and the device and inode it led to: a folder that another process has meanwhile
  // replaced, by a link or anything else, leads elsewhere and is resolved again.
  struct KnownFolder {
    std::string host;
    std::string folded_host;
    std::string resolved;
    // For a folder that does not exist: the nearest existing folder above it, whose identity
    // (device, inode) is then kept instead of the folder's.
    std::string head;
    dev_t device = 0;
    ino_t inode = 0;
  };
  // Whether a known folder still resolves as it did: the same folder, or still missing below
  // the same existing one.
  static bool StillHolds(const KnownFolder& known);
  std::map<std::string, KnownFolder, std::less<>> folders_;

  std::unordered_set<std::string> protected_;  // compared as Entry() gives them
  std::vector<std::string> roots_;             // resolved host folders, each ending in "/"
};

}  // namespace kav
