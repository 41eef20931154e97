// The file-system port. Every path it takes is a Windows path (UTF-8): "C:\dir\file",
// "\\server\share\dir", or relative to the current directory; "\" and "/" both separate
// components. Only the implementation knows how such a path maps to the host (the prefix's
// dosdevices). Failures raise RuntimeError with the platform's numbers (53 file not found,
// 76 path not found, 70 permission denied, 61 disk full, 57 device I/O error, 71 disk not ready).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

// Attribute bits as Windows numbers them.
namespace attr {
inline constexpr uint32_t kReadOnly = 1;
inline constexpr uint32_t kHidden = 2;
inline constexpr uint32_t kSystem = 4;
inline constexpr uint32_t kDirectory = 16;
inline constexpr uint32_t kArchive = 32;
}  // namespace attr

struct DriveInfo {
  char letter;            // upper case, 'A'..'Z'
  std::string host_path;  // what the drive maps to on the host
  bool ready;             // the host folder exists
};

// The content of a file that FileSystem::WriteFileFrom writes, made by whoever knows it (the
// database engine's copy of a project file), without passing through memory as a whole.
class FileContent {
 public:
  virtual ~FileContent() = default;
  // Writes the whole content into the existing, empty host file `host_path`, opening it itself.
  // It may make and remove files "<host_path>-journal" beside it while it works.
  virtual void WriteInto(const std::string& host_path) = 0;
  // A host file whose bytes are the content as they stand, when the maker knows one and a reader
  // of it is kept consistent by the maker's own means (a database file read under its lock);
  // empty otherwise. A port that keeps its changes to itself (a dry run) may take the content as
  // that file, read-only, instead of making a copy (see FileSystem::ReadOnlyOrigin).
  virtual std::string Origin() { return {}; }
};

// Held while a conversion writes into a folder; destroying it lets the folder go.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
  // Whether it holds the folder itself, not only the folders above one still to be made (or
  // nothing). A folder made meanwhile by another process is held if it was there to lock.
  virtual bool HoldsFolder() const { return false; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True iff `path` names an existing regular file. Never raises.
  virtual bool FileExists(std::string_view path) = 0;
  // True iff `path` names an existing folder (a drive root included). Never raises.
  virtual bool FolderExists(std::string_view path) = 0;
  // True iff the drive of `path` ("C:", "c:\x", "\\srv\share\x") is mapped. Never raises.
  virtual bool DriveExists(std::string_view path) = 0;
  // True iff the drive of `path` is mapped and its host folder exists. Never raises.
  virtual bool DriveReady(std::string_view path) = 0;
  // The drives of the machine, by letter.
  virtual std::vector<DriveInfo> Drives() = 0;

  // Attribute word of a file or folder (attr::*). Raises 53/76 when it does not exist.
  virtual uint32_t GetAttributes(std::string_view path) = 0;
  // Sets read-only, hidden and system from `attributes`; other bits are ignored.
  virtual void SetAttributes(std::string_view path, uint32_t attributes) = 0;

  // Copies a file over `target` (replacing it), with its permission bits and hidden/system
  // attributes. The target is written under a temporary name in its folder and renamed, so it is
  // never half-written. A copy onto the source itself raises 70 and leaves it untouched.
  // A read-only target raises 70.
  virtual void CopyFile(std::string_view source, std::string_view target) = 0;
  // CopyFile where FileExists(source) holds; false, and nothing done, where it does not. A port
  // may tell both by one look at the source; this default asks, then copies. `found`, when set,
  // is called once the source is known to be there, before the target is looked at: what it
  // raises ends the copy, with nothing written (a wrapper's check of the target).
  virtual bool CopyFileIfExists(std::string_view source, std::string_view target,
                                const std::function<void()>& found) {
    if (!FileExists(source)) return false;
    if (found) found();
    CopyFile(source, target);
    return true;
  }
  // One copy of CopyFilesIfExist and, once that returns, its outcome.
  struct CopyRequest {
    std::string source;
    std::string target;
    bool copied = false;       // the source was there and is copied
    std::exception_ptr error;  // what CopyFileIfExists raised for it; the others go on
  };
  // CopyFileIfExists of every request in turn, `found(i)` standing for request i's `found`. The
  // caller promises that no two targets name one file, however spelt, and that no source is a
  // target: a port may then let the copies' work overlap, each outcome still told as its own
  // call would have. This default makes them one after the other through CopyFileIfExists, so
  // that a wrapper sees every call.
  virtual void CopyFilesIfExist(std::span<CopyRequest> copies,
                                const std::function<void(size_t)>& found) {
    for (size_t i = 0; i < copies.size(); ++i) {
      CopyRequest& copy = copies[i];
      try {
        copy.copied = CopyFileIfExists(copy.source, copy.target, [&] {
          if (found) found(i);
        });
      } catch (...) {
        copy.error = std::current_exception();
      }
    }
  }
  // Deletes a file. Raises 53 when it is missing, 70 when it is read-only.
  virtual void DeleteFile(std::string_view path) = 0;
  // Creates one folder level. Raises 76 when the parent is missing, 58 when it exists.
  virtual void CreateFolder(std::string_view path) = 0;

  // Number of files (hidden ones included) and of subfolders directly in a folder.
  virtual size_t CountFiles(std::string_view folder) = 0;
  virtual size_t CountSubFolders(std::string_view folder) = 0;
  // Names of the subfolders of a folder, sorted without regard to case.
  virtual std::vector<std::string> SubFolders(std::string_view folder) = 0;
  // The name of the last component of an existing path as the file system stores it (the
  // case-insensitive lookup may have matched another spelling). Raises 53 when missing.
  virtual std::string ActualName(std::string_view path) = 0;

  // The whole content of a file as bytes. Raises 53 when missing.
  virtual std::string ReadFile(std::string_view path) = 0;
  // Replaces (or creates) a file with `bytes`, atomically: written under a temporary name in
  // the same folder, then renamed. A read-only file raises 70.
  virtual void WriteFile(std::string_view path, std::string_view bytes) = 0;
  // Replaces (or creates) a file as WriteFile does, with the same checks and errors, but with
  // content that `content` writes itself into the temporary file of the target's folder, which
  // is then renamed into place: the content never lies in memory as a whole. What WriteInto
  // raises leaves the old file, or none, as it was. This default, for a file system without host
  // files (an in-memory fake), lets it write a private host file and writes those bytes.
  virtual void WriteFileFrom(std::string_view path, FileContent& content);
  // The host file whose bytes `path` holds unchanged when this port keeps its changes to itself
  // and took the file's content from FileContent::Origin: an engine may then read that file and
  // keep its own changes to itself too. Empty for every other path and port (the default).
  virtual std::string ReadOnlyOrigin(std::string_view path) {
    (void)path;
    return {};
  }
  // Removes from `folder` the temporary files that CopyFile and WriteFile of a crashed run left
  // behind ("~kav-<target name>.<pid>.<random>.tmp" whose process is gone), and nothing else.
  // Best effort: never raises; what cannot be removed stays. A file system that never leaves
  // temporaries behind (an in-memory fake) keeps this default, which does nothing.
  virtual void RemoveStaleTemporaries(std::string_view folder) { (void)folder; }

  // The current directory as a Windows path ("Z:\home\u").
  virtual std::string CurrentDirectory() = 0;
  // Host path of a Windows path. Raises 76 when its drive is not mapped.
  virtual std::string ToHostPath(std::string_view path) = 0;
  // Windows path of a host path through the drive map (longest matching drive root), if any.
  virtual std::optional<std::string> ToWindowsPath(std::string_view host_path) = 0;

  // True iff `a` and `b` are existing folders that are one folder on the host, however they are
  // spelt: letter case, separators, a trailing "\", another drive or a link leading there. False
  // when either is missing or its drive is not mapped. Never raises.
  virtual bool SameFolder(std::string_view a, std::string_view b) = 0;

  // Locks an existing folder for one conversion, whatever alias names it: nullptr when another
  // lock holds it (of another process, or another lock of this one). Never raises. Where the
  // folder cannot be locked at all (its file system has no such locks), the lock holds nothing.
  // This default takes an advisory lock (flock) on the host folder, exclusive, and a shared one
  // on every folder above it, so a folder inside or above one that another conversion holds is
  // refused too. The locks taken through one file-system object are one conversion's: its
  // targets may lie inside each other, but one folder is not locked twice. A folder that does
  // not exist yet is held by those above it alone (shared, from the nearest existing one up),
  // so that a target to be made inside another conversion's is refused before it is made. A
  // file system without host folders gets locks that hold nothing.
  virtual std::unique_ptr<FolderLock> TryLockFolder(std::string_view folder);
};

// Lines of a text file's bytes: a line ends at CR LF or at a lone LF; a last line without an end
// counts; an empty file has no lines. A lone CR stays inside its line.
std::vector<std::string_view> SplitLines(std::string_view bytes);

}  // namespace kav
