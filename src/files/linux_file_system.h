// The file-system port on Linux: Windows paths mapped through a prefix's dosdevices folder.
//
// "X:\..." goes through <prefix>/dosdevices/x: (a missing link: the drive does not exist; a link
// whose target is missing: the drive is not ready), "\\server\share\..." through
// <prefix>/dosdevices/unc/<server>/<share>, and a path without a drive is relative to the host's
// current directory seen through the drive map. Each existing component is matched without regard
// to case when no exact match exists (the exact name wins, else the first match in byte order);
// new components keep the case given. Attributes follow Wine: read-only is "no write permission
// bit", archive is set on every file, hidden and system live in the extended attribute
// user.DOSATTRIB ("0x<hex>").
//
// CopyFile and WriteFile never leave a half-written target (see ReplaceFile in posix_io.h); a
// crash may leave "~kav-<name>.<pid>.<random>.tmp" beside it. There is no fsync, so after a power
// loss a file written just before may be empty or missing.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "files/listing_cache.h"
#include "files/posix_io.h"
#include "files/windows_path.h"
#include "runtime/busy_pump.h"

namespace kav {

class LinuxFileSystem : public FileSystem {
 public:
  // `prefix_dir`: host folder of the prefix (the one holding dosdevices/).
  explicit LinuxFileSystem(std::string prefix_dir);

  bool FileExists(std::string_view path) override;
  bool FolderExists(std::string_view path) override;
  bool DriveExists(std::string_view path) override;
  bool DriveReady(std::string_view path) override;
  std::vector<DriveInfo> Drives() override;

  uint32_t GetAttributes(std::string_view path) override;
  void SetAttributes(std::string_view path, uint32_t attributes) override;

  void CopyFile(std::string_view source, std::string_view target) override;
  bool CopyFileIfExists(std::string_view source, std::string_view target,
                        const std::function<void()>& found) override;
  // Each source is opened, its target checked and its copy decided here, in turn; a small copy
  // of a new file into a held folder is then written and linked in on a thread of its own while
  // the next is decided, and its folder's listing told of it in turn once all are done. Any
  // other copy first waits for those before it.
  void CopyFilesIfExist(std::span<CopyRequest> copies,
                        const std::function<void(size_t)>& found) override;
  void DeleteFile(std::string_view path) override;
  void CreateFolder(std::string_view path) override;

  size_t CountFiles(std::string_view folder) override;
  size_t CountSubFolders(std::string_view folder) override;
  std::vector<std::string> SubFolders(std::string_view folder) override;
  std::string ActualName(std::string_view path) override;

  std::string ReadFile(std::string_view path) override;
  void WriteFile(std::string_view path, std::string_view bytes) override;
  void WriteFileFrom(std::string_view path, FileContent& content) override;
  void RemoveStaleTemporaries(std::string_view folder) override;

  std::string CurrentDirectory() override;
  std::string ToHostPath(std::string_view path) override;
  std::optional<std::string> ToWindowsPath(std::string_view host_path) override;
  bool SameFolder(std::string_view a, std::string_view b) override;

  const std::string& prefix_dir() const { return prefix_dir_; }

  // Copies run on a thread of their own while `pump` ticks (nullptr: in the caller's thread), so
  // that a window stays responsive through a large one.
  void SetBusyPump(BusyPump* pump) { pump_ = pump; }

 private:
  // Where a Windows path lands on the host.
  struct Located {
    std::string host;         // host path: matched components as stored, missing ones as given
    std::string parent_host;  // host folder holding the last component (== host for a root)
    std::string name;         // last component as stored (or as given when missing)
    size_t missing = 0;       // trailing components that do not exist
    bool is_root = false;     // the path is a drive's or share's root
    bool parent_is_folder = false;  // parent_host is an existing folder
    bool parent_st_known = false;   // parent_st holds its stat, taken while locating
    struct stat parent_st {};
    bool entry_st_known = false;  // entry_st holds the entry's own stat (links not followed)
    struct stat entry_st {};
  };
  // A drive root resolved from its dosdevices link.
  struct DriveRoot {
    ino_t link_ino = 0;
    timespec link_ctime{};
    std::string host;
  };

  // Parses `path` and makes it absolute; raises 75 for text that is no path.
  WindowsPath Absolute(std::string_view path);
  // Host folder of the drive or share of an absolute path. Raises 76 when it is not mapped,
  // 71 when its target is missing. Without `verify` a letter's root known from before is not
  // looked at again (the caller finds out when it is gone).
  std::string RootOf(const WindowsPath& path, std::string_view shown, bool verify = true);
  std::optional<std::string> LetterRoot(char letter, bool verify, bool* mapped);
  std::optional<std::string> UncRoot(const std::string& server, const std::string& share,
                                     bool* mapped);
  Located Locate(std::string_view path);
  // Locate of `path`, made absolute as `abs`, whose drive or share lies at the host folder `root`.
  // `exact_missing`: the path as given, component by component, is known not to exist.
  Located LocateUnder(std::string_view path, const WindowsPath& abs, const std::string& root,
                      bool exact_missing = false);
  // LocateUnder for the target of a copy, which is mostly new.
  Located LocateTarget(std::string_view path, const WindowsPath& abs, const std::string& root);
  // CopyFile; with `if_exists`, false instead of 53 or 76 when the source is no file, and
  // `found` (if set) called once it is.
  // `later`: CopyFilesIfExist's copies under way, which this one may join.
  class LaterCopies;
  bool Copy(std::string_view source, std::string_view target, bool if_exists,
            const std::function<void()>* found = nullptr, LaterCopies* later = nullptr);
  // The folder of a file that copies lately came from or went into, resolved once: a project's
  // members lie side by side, and so do their copies. Only a path "X:\...\folder\name" whose
  // name is one plain component is held; what the host holds is looked at again on every use.
  struct HeldFolder {
    std::string text;       // the path before its name's separator, as the caller spelt it
    std::string link_path;  // host path through the drive's link, which the kernel follows anew
    std::string host;       // host path as Locate gives it (the listing's key); targets only
    Descriptor fd{-1};      // the folder, opened (O_PATH) through link_path; targets only
    dev_t dev = 0;
    ino_t ino = 0;
  };
  // The held folder of `path` (its text as given before the name), resolved now when another is
  // held; null where the path is no such path or its folder cannot be opened as spelt. `name`:
  // the path's last component.
  std::shared_ptr<const HeldFolder> HeldFor(std::string_view path, bool target,
                                            std::string_view* name);
  enum class HeldCopy {
    kDone,
    kStale,      // the folder's path leads elsewhere now (or nowhere): nothing done
    kElsewhere,  // the name may be there, or the listing is not known: nothing done
  };
  // Writes `fill(fd)` with `mode` and `dos_attrib` as the new file `name` in the held target
  // folder, when that folder is still what its path names and its listing, trusted as it
  // stands, has no such name.
  HeldCopy CopyIntoHeld(const HeldFolder& folder, std::string_view name, std::string_view shown,
                        mode_t mode, const std::optional<std::string>& dos_attrib,
                        const std::function<void(int fd)>& fill);
  // Lets go of `folder` when it is the held source or target folder still.
  void DropHeld(const std::shared_ptr<const HeldFolder>& folder);
  // Locate, then raises 76 unless at most the last component is missing.
  Located LocateInFolder(std::string_view path);
  // `loc` (of `path`), or 76 unless at most its last component is missing.
  Located InFolder(Located loc, std::string_view path);
  // Name as stored in `folder` for `name` without regard to case, if any.
  // `folder_st`: the folder's stat when the caller has just taken it.
  std::optional<std::string> MatchInFolder(const std::string& folder, const std::string& name,
                                           const struct stat* folder_st = nullptr);
  // Records a change made through this object: `added` / `removed` in `folder`.
  void NoteChange(const std::string& folder, const struct stat& before, const std::string* added,
                  const std::string* removed);
  bool FolderState(const std::string& folder, struct stat* st);
  // The drive map as it was last read, and what tells whether it still holds: the times of the
  // folders it was read from, and the drives and shares that were not ready.
  struct DriveMapCache {
    struct Stamp {
      std::string path;
      timespec mtime;
      timespec ctime;
      bool exists;
    };
    std::vector<Stamp> stamps;
    std::vector<char> waiting_letters;
    std::vector<std::string> waiting_links;
    std::vector<std::pair<std::string, WindowsPath>> map;
    bool StillCurrent(LinuxFileSystem& owner) const;
  };

  // Every ready drive root (host folder) with its Windows root ("C:\", "\\srv\share\").
  std::vector<std::pair<std::string, WindowsPath>> DriveMap();
  // The Windows path of a canonical host path through the longest matching drive root, if any.
  std::optional<WindowsPath> WindowsPathOf(const std::string& canonical);
  // Number of subfolders (`folders`) or of other entries directly in a folder.
  size_t CountEntries(std::string_view folder, bool folders);
  // Writes `fill(fd)` as the whole of `target` (see ReplaceFile), with the given mode and
  // user.DOSATTRIB.
  void ReplaceAtomically(const Located& target, std::string_view shown, std::optional<mode_t> mode,
                         const std::optional<std::string>& dos_attrib,
                         const std::function<void(int fd)>& fill);
  // WriteFile and WriteFileFrom: replaces the file at `path` with what `fill` writes.
  void Replace(std::string_view path,
               const std::function<void(int fd, const std::string& temporary)>& fill, bool named);
  // The same, with the temporary's host path for `fill` when `named` (never an unnamed file).
  void ReplaceAtomically(const Located& target, std::string_view shown, std::optional<mode_t> mode,
                         const std::optional<std::string>& dos_attrib,
                         const std::function<void(int fd, const std::string& temporary)>& fill,
                         bool named);

  std::string prefix_dir_;
  BusyPump* pump_ = nullptr;
  std::string dosdevices_;
  std::array<std::string, 26> drive_links_;  // dosdevices/<letter>: for a..z
  ListingCache listings_;
  std::mutex mutex_;  // guards drive_roots_
  std::map<char, DriveRoot> drive_roots_;
  std::mutex held_mutex_;  // guards held_source_ and held_target_
  std::shared_ptr<const HeldFolder> held_source_;
  std::shared_ptr<const HeldFolder> held_target_;
  std::mutex drive_map_mutex_;  // guards drive_map_
  std::optional<DriveMapCache> drive_map_;
};

}  // namespace kav
