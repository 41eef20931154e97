// The file system of a dry run: it reads through to the real one and keeps every change to
// itself, so that the whole conversion runs as it would and the machine is left exactly as it
// was (registry/overlay_registry_store.h does the same for the registry).
//
// OverlayFileSystem keeps the content of every file it writes or copies in a scratch
// folder on the host (outside the prefix), and remembers created folders, deleted files and
// changed attributes. Reads see the changes first, then the real files. ToHostPath of a file
// gives a copy in the scratch folder, made on first use, so a database engine that opens the
// file through it changes only the copy. A file written by WriteFileFrom from content that names
// its origin (a project database's snapshot) is no copy at all: it reads as the origin. For such
// a file and for a real file the overlay has not touched, ReadOnlyOrigin names the host file to
// read, so that an engine reads it in place and keeps its changes to itself (in memory, for as
// long as it has the file open: a dry run opens each new database once) instead of asking for a
// copy. Errors are raised where the real port raises them and
// with its numbers: 53 a missing file, 76 a missing folder, 70 a read-only target or a copy onto
// itself, 58 a folder that exists.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace kav {

class OverlayFileSystem : public FileSystem {
 public:
  // `scratch_host_dir` is an existing, empty host folder that outlives this object; the caller
  // removes it afterwards (ScratchFolder does).
  OverlayFileSystem(FileSystem& base, std::string scratch_host_dir);

  bool FileExists(std::string_view path) override;
  bool FolderExists(std::string_view path) override;
  bool DriveExists(std::string_view path) override { return base_.DriveExists(path); }
  bool DriveReady(std::string_view path) override { return base_.DriveReady(path); }
  std::vector<DriveInfo> Drives() override { return base_.Drives(); }

  uint32_t GetAttributes(std::string_view path) override;
  void SetAttributes(std::string_view path, uint32_t attributes) override;

  void CopyFile(std::string_view source, std::string_view target) override;
  void DeleteFile(std::string_view path) override;
  void CreateFolder(std::string_view path) override;

  size_t CountFiles(std::string_view folder) override;
  size_t CountSubFolders(std::string_view folder) override;
  std::vector<std::string> SubFolders(std::string_view folder) override;
  std::string ActualName(std::string_view path) override;

  std::string ReadFile(std::string_view path) override;
  void WriteFile(std::string_view path, std::string_view bytes) override;
  void WriteFileFrom(std::string_view path, FileContent& content) override;
  std::string ReadOnlyOrigin(std::string_view path) override;
  // A dry run removes nothing.
  void RemoveStaleTemporaries(std::string_view) override {}

  std::string CurrentDirectory() override { return base_.CurrentDirectory(); }
  std::string ToHostPath(std::string_view path) override;
  std::optional<std::string> ToWindowsPath(std::string_view host_path) override {
    return base_.ToWindowsPath(host_path);
  }
  bool SameFolder(std::string_view a, std::string_view b) override;

  // Number of paths the overlay holds a change for (files, folders, deletions).
  size_t changes() const { return entries_.size(); }

 private:
  enum class Kind { kFile, kFolder, kGone };
  struct Entry {
    Kind kind = Kind::kFile;
    std::string path;        // the Windows path as first given
    std::string name;        // last component, as ActualName gives it
    std::string parent;      // key of the folder
    std::string scratch;     // host path of the content; empty: the real file at `path`
    std::string origin;      // host file the content is read from, unchanged (before `scratch`)
    bool copied = false;     // `origin` is the source of a copy, not content an engine may open
    std::string real_above;  // a folder: host path of the nearest real folder above it
    uint32_t attributes = attr::kArchive;
  };

  // Key of a path: its host path, case folded (the real port matches names without case).
  std::string Key(std::string_view path);
  Entry* Find(const std::string& key);
  // Raises 53 for a path in a folder that only the overlay has.
  void RequireBase(std::string_view path, const std::string& key);
  // The overlay's entry for an existing file, made from the real one when there is none.
  Entry& FileEntry(std::string_view path, const std::string& key);
  std::string NewScratch();
  // Gives the entry content of its own in the scratch folder.
  void Materialise(Entry& entry);
  void SyncMode(const Entry& entry);
  void RequireParent(std::string_view path);
  void RequireWritable(std::string_view path);
  // The host path of the real folder a write to `path` lands in, or (`through_made`) of the
  // nearest real folder above one the overlay made; empty when there is none.
  std::string RealFolder(std::string_view path, bool through_made);
  // Raises what the system would raise the real run for a write into a folder it may not write.
  void RequireHostWritable(std::string_view path);
  // Counts `bytes` for `path` (its key) against the free space of the file system it lands on,
  // with everything else written there; raises 61 when they would not fit.
  void ReserveSpace(std::string_view path, const std::string& key, uint64_t bytes);
  // The same, for a write whose nearest real folder lies at the host folder `host` (empty: none).
  void ReserveSpace(const std::string& host, const std::string& key, uint64_t bytes,
                    std::string_view path);
  // The folder a write to `path` lands in, looked up once: whether it exists (made by the
  // overlay or real), the real folder it is (`real`), and the nearest real folder at or above
  // it (`nearest_real`); the host paths are empty where there is none.
  struct TargetFolder {
    bool exists = false;
    bool made = false;
    std::string real;
    std::string nearest_real;
  };
  TargetFolder FolderOf(std::string_view path);
  Entry& PutFile(std::string_view path, const std::string& key);
  // The same, told whether a real file lies at `path` (looked at only without an entry there).
  Entry& PutFile(std::string_view path, const std::string& key, bool real_file);
  // Overlay entries directly in a folder.
  std::vector<const Entry*> Children(std::string_view folder);

  FileSystem& base_;
  std::string scratch_;
  size_t counter_ = 0;
  std::map<std::string, Entry> entries_;
  // The keys of the folders the overlay made, by the path they were made with.
  std::map<std::string, std::string, std::less<>> made_keys_;
  std::map<unsigned long, uint64_t> planned_;  // bytes written, by file system
  std::map<std::string, std::pair<unsigned long, uint64_t>> reserved_;  // by key
};

// A fresh, empty host folder for the overlay's content, removed with everything in it when this
// object goes, or by the handler of SIGINT, SIGTERM and SIGHUP that it installs. It is made under
// $TMPDIR (else /tmp), never inside `prefix_host_dir`, named with the process's id and locked
// while the process lives; making one first removes those of dry runs that are gone.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix_host_dir);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;
};

}  // namespace kav
