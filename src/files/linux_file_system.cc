#include "files/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_set>
#include <utility>

#include "files/dos_attrib.h"
#include "files/posix_io.h"
#include "locale/code_page.h"
#include "runtime/error.h"

// There is no fsync: a conversion writes thousands of files that are cheap to write again.
// Listings of folders are cached to keep case-insensitive lookups of new names cheap (see
// listing_cache.h for when an entry is trusted).

namespace kav {
namespace {

constexpr uint32_t kXattrBits = attr::kHidden | attr::kSystem;

void AppendHost(std::string& folder, std::string_view name) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += name;
}

std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + name.size() + 1);
  out = folder;
  AppendHost(out, name);
  return out;
}

bool LStat(const std::string& host, struct stat* st) { return ::lstat(host.c_str(), st) == 0; }
bool Stat(const std::string& host, struct stat* st) { return ::stat(host.c_str(), st) == 0; }

bool IsDirectory(const std::string& host) {
  struct stat st;
  return Stat(host, &st) && S_ISDIR(st.st_mode);
}

bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Copies the whole of `in` to `out`: copy_file_range where the kernel can, else read and write.
// `size`: the size `in` had when it was opened; once that much is copied, the end is not asked
// for again (a file that reports no size is read to its end).
void CopyContent(int in, int out, const std::string& shown, off_t size = 0) {
  bool fallback = false;
  bool copied_any = false;
  off_t copied = 0;
  while (!fallback) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) {
      copied_any = true;
      copied += n;
      if (size > 0 && copied >= size) return;
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (!copied_any && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                        errno == EINVAL || errno == EPERM)) {
      fallback = true;
    } else {
      RaiseFromErrno(errno, shown);
    }
  }
  std::string buffer(size_t{1} << 17, '\0');
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFromErrno(errno, shown);
    }
    if (n == 0) return;
    WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)), shown);
  }
}

// Lexically normalised absolute host path ("." and ".." resolved, no repeated "/").
std::string NormaliseHost(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= host.size()) {
    size_t end = host.find('/', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

// The canonical form of a host path that may not exist: the real path of its deepest existing
// ancestor followed by the rest.
std::string CanonicalHost(const std::string& normalised) {
  std::string head = normalised;
  std::string tail;
  for (;;) {
    char buf[PATH_MAX];
    if (::realpath(head.c_str(), buf) != nullptr) {
      std::string out = buf;
      return tail.empty() ? out : JoinHost(out, tail);
    }
    if (head == "/") return normalised;
    size_t slash = head.rfind('/');
    std::string last = head.substr(slash + 1);
    tail = tail.empty() ? last : last + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

std::optional<std::string> HostCurrentDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// Names in a host folder that Windows can spell, in byte order; none when it cannot be read.
std::vector<std::string> NamesIn(const std::string& host) {
  std::vector<std::string> names;
  DirHandle dir(::opendir(host.c_str()));
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir.get())) {
    if (IsValidWindowsName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

[[noreturn]] void RaiseMissing(size_t missing, const std::string& shown) {
  if (missing > 1) Raise(err::kPathNotFound, "Path not found: " + shown);
  Raise(err::kFileNotFound, "File not found: " + shown);
}

}  // namespace

LinuxFileSystem::LinuxFileSystem(std::string prefix_dir)
    : prefix_dir_(std::move(prefix_dir)), dosdevices_(JoinHost(prefix_dir_, "dosdevices")) {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    drive_links_[static_cast<size_t>(letter - 'a')] =
        JoinHost(dosdevices_, std::string{letter, ':'});
  }
}

// ---- Mapping ---------------------------------------------------------------------------------

WindowsPath LinuxFileSystem::Absolute(std::string_view path) {
  std::string shown(path);
  auto parsed = ParseWindowsPath(path);
  if (!parsed) Raise(err::kPathFileAccess, "Path/File access error: " + shown);
  if (parsed->IsAbsolute()) return *parsed;
  // The kernel's current directory is canonical already.
  auto cwd = HostCurrentDirectory();
  std::optional<WindowsPath> current = cwd ? WindowsPathOf(*cwd) : std::nullopt;
  if (!current) {
    // "C:x" outside every drive still names drive C:, at its root.
    if (parsed->root != PathRoot::kDriveRelative) {
      Raise(err::kPathNotFound, "Path not found: " + shown);
    }
    WindowsPath root;
    root.root = PathRoot::kDrive;
    root.drive = parsed->drive;
    return MakeAbsolute(*parsed, root);
  }
  return MakeAbsolute(*parsed, *current);
}

std::optional<std::string> LinuxFileSystem::LetterRoot(char letter, bool verify, bool* mapped) {
  // Wine names a drive only by the lower-case link ("c:"); an "E:" beside it is no drive there.
  const char lower = AsciiLower(letter);
  struct stat link_st;
  if (lower < 'a' || lower > 'z' ||
      !LStat(drive_links_[static_cast<size_t>(lower - 'a')], &link_st)) {
    *mapped = false;
    return std::nullopt;
  }
  *mapped = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = drive_roots_.find(letter);
    if (it != drive_roots_.end() && it->second.link_ino == link_st.st_ino &&
        SameTime(it->second.link_ctime, link_st.st_ctim)) {
      if (!verify || IsDirectory(it->second.host)) return it->second.host;
    }
  }
  char buf[PATH_MAX];
  const std::string& link = drive_links_[static_cast<size_t>(lower - 'a')];
  if (::realpath(link.c_str(), buf) == nullptr || !IsDirectory(buf)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  drive_roots_[letter] = DriveRoot{link_st.st_ino, link_st.st_ctim, buf};
  return std::string(buf);
}

std::optional<std::string> LinuxFileSystem::UncRoot(const std::string& server,
                                                    const std::string& share, bool* mapped) {
  *mapped = false;
  std::string unc = JoinHost(dosdevices_, "unc");
  struct stat st;
  std::string server_dir = JoinHost(unc, server);
  if (!LStat(server_dir, &st)) {
    auto match = MatchInFolder(unc, server);
    if (!match) return std::nullopt;
    server_dir = JoinHost(unc, *match);
  }
  std::string link = JoinHost(server_dir, share);
  if (!LStat(link, &st)) {
    auto match = MatchInFolder(server_dir, share);
    if (!match) return std::nullopt;
    link = JoinHost(server_dir, *match);
  }
  *mapped = true;
  char buf[PATH_MAX];
  if (::realpath(link.c_str(), buf) == nullptr || !IsDirectory(buf)) return std::nullopt;
  return std::string(buf);
}

std::string LinuxFileSystem::RootOf(const WindowsPath& path, std::string_view shown, bool verify) {
  bool mapped = false;
  std::optional<std::string> root = path.root == PathRoot::kUnc
                                        ? UncRoot(path.server, path.share, &mapped)
                                        : LetterRoot(path.drive, verify, &mapped);
  if (!mapped) Raise(err::kPathNotFound, "Path not found: " + std::string(shown));
  if (!root) Raise(err::kDiskNotReady, "Disk not ready: " + std::string(shown));
  return *root;
}

bool LinuxFileSystem::FolderState(const std::string& folder, struct stat* st) {
  return Stat(folder, st) && S_ISDIR(st->st_mode);
}

std::optional<std::string> LinuxFileSystem::MatchInFolder(const std::string& folder,
                                                          const std::string& name,
                                                          const struct stat* folder_st) {
  struct stat st;
  if (folder_st != nullptr) {
    st = *folder_st;
  } else if (!FolderState(folder, &st)) {
    return std::nullopt;
  }
  return listings_.Match(folder, st, name);
}

void LinuxFileSystem::NoteChange(const std::string& folder, const struct stat& before,
                                 const std::string* added, const std::string* removed) {
  listings_.NoteChange(folder, before, added, removed);
}

LinuxFileSystem::Located LinuxFileSystem::Locate(std::string_view path) {
  WindowsPath abs = Absolute(path);
  const std::string root = RootOf(abs, path, /*verify=*/false);
  return LocateUnder(path, abs, root);
}

LinuxFileSystem::Located LinuxFileSystem::LocateUnder(std::string_view path, const WindowsPath& abs,
                                                      const std::string& root, bool exact_missing) {
  Located loc;
  const std::vector<std::string>& given = abs.components;
  if (given.empty()) {
    if (!IsDirectory(root)) Raise(err::kDiskNotReady, "Disk not ready: " + std::string(path));
    loc.host = root;
    loc.parent_host = root;
    loc.is_root = true;
    return loc;
  }
  const size_t n = given.size();
  std::vector<std::string> chosen = given;
  struct stat st;
  std::string exact = root;
  for (const std::string& c : given) AppendHost(exact, c);
  size_t found = 0;  // components known to exist, as chosen
  if (!exact_missing && LStat(exact, &loc.entry_st)) {
    found = n;
    loc.parent_is_folder = true;
    loc.entry_st_known = true;
  } else {
    std::string current = root;
    size_t start = 0;
    bool have_parent = false;  // loc.parent_st holds the stat of the last component's folder
    if (n > 1) {
      std::string parent = exact.substr(0, exact.size() - given.back().size() - 1);
      if (Stat(parent, &loc.parent_st) && S_ISDIR(loc.parent_st.st_mode)) {
        current = parent;
        start = n - 1;
        have_parent = true;
      }
    }
    found = start;
    for (size_t i = start; i < n; ++i) {
      bool last = i + 1 == n;
      if (last && !have_parent) have_parent = Stat(current, &loc.parent_st);
      std::string candidate = JoinHost(current, given[i]);
      // The whole exact path is known to be missing: its last component needs no second look.
      bool exact_missing = last && candidate.size() == exact.size();
      if (!exact_missing && LStat(candidate, &st)) {
        current = std::move(candidate);
      } else if (auto match = MatchInFolder(current, given[i],
                                            last && have_parent ? &loc.parent_st : nullptr)) {
        chosen[i] = *match;
        current = JoinHost(current, *match);
      } else {
        break;
      }
      found = i + 1;
    }
    loc.parent_st_known = have_parent && S_ISDIR(loc.parent_st.st_mode);
    loc.parent_is_folder = found == n || loc.parent_st_known;
  }
  // Nothing below the root exists: perhaps the root itself has gone (the drive is not ready).
  if (found == 0 && !IsDirectory(root)) {
    Raise(err::kDiskNotReady, "Disk not ready: " + std::string(path));
  }
  loc.missing = n - found;
  loc.parent_host = root;
  for (size_t i = 0; i + 1 < n; ++i) AppendHost(loc.parent_host, chosen[i]);
  loc.name = chosen.back();
  loc.host = JoinHost(loc.parent_host, loc.name);
  return loc;
}

LinuxFileSystem::Located LinuxFileSystem::LocateInFolder(std::string_view path) {
  return InFolder(Locate(path), path);
}

LinuxFileSystem::Located LinuxFileSystem::InFolder(Located loc, std::string_view path) {
  if (loc.missing > 1 || (loc.missing == 1 && !loc.parent_is_folder)) {
    Raise(err::kPathNotFound, "Path not found: " + std::string(path));
  }
  return loc;
}

bool LinuxFileSystem::DriveMapCache::StillCurrent(LinuxFileSystem& owner) const {
  for (const Stamp& stamp : stamps) {
    struct stat st;
    bool exists = Stat(stamp.path, &st);
    if (exists != stamp.exists ||
        (exists && (!SameTime(st.st_mtim, stamp.mtime) || !SameTime(st.st_ctim, stamp.ctime)))) {
      return false;
    }
  }
  for (char letter : waiting_letters) {
    bool mapped = false;
    if (owner.LetterRoot(letter, /*verify=*/true, &mapped)) return false;
  }
  return std::none_of(waiting_links.begin(), waiting_links.end(), IsDirectory);
}

std::vector<std::pair<std::string, WindowsPath>> LinuxFileSystem::DriveMap() {
  {
    std::lock_guard<std::mutex> lock(drive_map_mutex_);
    if (drive_map_ && drive_map_->StillCurrent(*this)) return drive_map_->map;
  }
  DriveMapCache fresh;
  // Stamps first: a change while the map is read shows on the next use.
  auto stamp = [&](const std::string& path) {
    DriveMapCache::Stamp entry{path, {}, {}, false};
    struct stat st;
    if (Stat(path, &st)) entry = {path, st.st_mtim, st.st_ctim, true};
    fresh.stamps.push_back(entry);
  };
  stamp(dosdevices_);
  for (const DriveInfo& drive : Drives()) {
    if (!drive.ready) {
      fresh.waiting_letters.push_back(drive.letter);
      continue;
    }
    WindowsPath root;
    root.root = PathRoot::kDrive;
    root.drive = drive.letter;
    fresh.map.emplace_back(drive.host_path, root);
  }
  std::string unc = JoinHost(dosdevices_, "unc");
  stamp(unc);
  for (const std::string& server : NamesIn(unc)) {
    std::string server_dir = JoinHost(unc, server);
    stamp(server_dir);
    for (const std::string& share : NamesIn(server_dir)) {
      char buf[PATH_MAX];
      std::string link = JoinHost(server_dir, share);
      if (::realpath(link.c_str(), buf) == nullptr || !IsDirectory(buf)) {
        fresh.waiting_links.push_back(link);
        continue;
      }
      WindowsPath root;
      root.root = PathRoot::kUnc;
      root.server = server;
      root.share = share;
      fresh.map.emplace_back(buf, root);
    }
  }
  std::lock_guard<std::mutex> lock(drive_map_mutex_);
  drive_map_ = fresh;
  return fresh.map;
}

// ---- Queries ---------------------------------------------------------------------------------

bool LinuxFileSystem::FileExists(std::string_view path) {
  try {
    Located loc = Locate(path);
    if (loc.missing > 0 || loc.is_root) return false;
    // Only a link needs a second look, at what it leads to.
    if (loc.entry_st_known && !S_ISLNK(loc.entry_st.st_mode)) return !S_ISDIR(loc.entry_st.st_mode);
    struct stat st;
    return Stat(loc.host, &st) && !S_ISDIR(st.st_mode);
  } catch (const RuntimeError&) {
    return false;
  }
}

bool LinuxFileSystem::FolderExists(std::string_view path) {
  try {
    Located loc = Locate(path);
    return loc.missing == 0 && IsDirectory(loc.host);
  } catch (const RuntimeError&) {
    return false;
  }
}

bool LinuxFileSystem::DriveExists(std::string_view path) {
  try {
    RootOf(Absolute(path), path);
    return true;
  } catch (const RuntimeError& e) {
    return e.number() == err::kDiskNotReady;
  }
}

bool LinuxFileSystem::DriveReady(std::string_view path) {
  try {
    RootOf(Absolute(path), path);
    return true;
  } catch (const RuntimeError&) {
    return false;
  }
}

std::vector<DriveInfo> LinuxFileSystem::Drives() {
  std::vector<DriveInfo> drives;
  DirHandle dir(::opendir(dosdevices_.c_str()));
  if (!dir) return drives;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.size() != 2 || name[1] != ':' || name[0] < 'a' || name[0] > 'z') continue;
    char letter = AsciiUpper(name[0]);
    if (std::any_of(drives.begin(), drives.end(),
                    [&](const DriveInfo& d) { return d.letter == letter; })) {
      continue;
    }
    bool mapped = false;
    std::optional<std::string> root = LetterRoot(letter, /*verify=*/true, &mapped);
    if (!mapped) continue;
    DriveInfo info{letter, "", root.has_value()};
    if (root) {
      info.host_path = *root;
    } else {
      // Not ready: show where the link points.
      std::string link = JoinHost(dosdevices_, std::string(name));
      char buf[PATH_MAX];
      ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
      std::string target = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
      info.host_path = (!target.empty() && target[0] == '/')
                           ? NormaliseHost(target)
                           : NormaliseHost(JoinHost(dosdevices_, target));
    }
    drives.push_back(std::move(info));
  }
  std::sort(drives.begin(), drives.end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
  return drives;
}

uint32_t LinuxFileSystem::GetAttributes(std::string_view path) {
  std::string shown(path);
  Located loc = Locate(path);
  if (loc.missing > 0) RaiseMissing(loc.missing, shown);
  struct stat st;
  if (!Stat(loc.host, &st)) RaiseFromErrno(errno, shown);
  uint32_t bits = S_ISDIR(st.st_mode) ? attr::kDirectory : attr::kArchive;
  if (IsReadOnlyMode(st.st_mode)) bits |= attr::kReadOnly;
  if (auto dos = ReadDosAttrib(loc.host)) bits |= ParseDosAttrib(*dos) & kXattrBits;
  return bits;
}

void LinuxFileSystem::SetAttributes(std::string_view path, uint32_t attributes) {
  std::string shown(path);
  Located loc = Locate(path);
  if (loc.missing > 0) RaiseMissing(loc.missing, shown);
  struct stat st;
  if (!Stat(loc.host, &st)) RaiseFromErrno(errno, shown);
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode;
  if (attributes & attr::kReadOnly) {
    wanted = mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (IsReadOnlyMode(mode)) {
    wanted = mode | S_IWUSR;
  }
  std::optional<std::string> dos = ReadDosAttrib(loc.host);
  uint32_t current_bits = dos ? ParseDosAttrib(*dos) & kXattrBits : 0;
  uint32_t wanted_bits = attributes & kXattrBits;
  mode_t now = mode;
  if (current_bits != wanted_bits) {
    // Extended attributes of the user class need write permission: lend it for the change.
    if ((now & S_IWUSR) == 0) {
      if (::chmod(loc.host.c_str(), now | S_IWUSR) != 0) RaiseFromErrno(errno, shown);
      now |= S_IWUSR;
    }
    int rc;
    if (wanted_bits == 0) {
      rc = ::removexattr(loc.host.c_str(), kDosAttribName);
      if (rc != 0 && errno == ENODATA) rc = 0;
    } else {
      std::string value = FormatDosAttrib(wanted_bits);
      rc = ::setxattr(loc.host.c_str(), kDosAttribName, value.data(), value.size(), 0);
    }
    if (rc != 0) {
      int saved = errno;
      if (now != mode) ::chmod(loc.host.c_str(), mode);
      RaiseFromErrno(saved, shown);
    }
  }
  if (wanted != now && ::chmod(loc.host.c_str(), wanted) != 0) RaiseFromErrno(errno, shown);
}

// ---- Changes ---------------------------------------------------------------------------------

void LinuxFileSystem::ReplaceAtomically(const Located& target, std::string_view shown,
                                        std::optional<mode_t> mode,
                                        const std::optional<std::string>& dos_attrib,
                                        const std::function<void(int fd)>& fill) {
  ReplaceAtomically(
      target, shown, mode, dos_attrib, [&](int fd, const std::string&) { fill(fd); }, false);
}

void LinuxFileSystem::ReplaceAtomically(
    const Located& target, std::string_view shown, std::optional<mode_t> mode,
    const std::optional<std::string>& dos_attrib,
    const std::function<void(int fd, const std::string& temporary)>& fill, bool named) {
  struct stat before = target.parent_st;
  if (!target.parent_st_known) FolderState(target.parent_host, &before);
  const std::string what(shown);
  Replacement how;
  how.is_new = target.missing > 0;
  how.mode = mode;
  how.named = named;
  // No fsync (see linux_file_system.h).
  ReplaceFile(
      target.parent_host, target.name, how,
      [&](int fd, const std::string& temporary) {
        fill(fd, temporary);
        // Before the mode, which may make the file read-only.
        if (dos_attrib &&
            ::fsetxattr(fd, kDosAttribName, dos_attrib->data(), dos_attrib->size(), 0) != 0 &&
            errno != ENOTSUP) {
          RaiseFromErrno(errno, what);
        }
      },
      what);
  NoteChange(target.parent_host, before, target.missing > 0 ? &target.name : nullptr, nullptr);
}

LinuxFileSystem::Located LinuxFileSystem::LocateTarget(std::string_view path,
                                                       const WindowsPath& abs,
                                                       const std::string& root) {
  // A copy's target is mostly new: the folder is looked at, and its listing, where it is known
  // for the folder as it stands, tells whether the name is there. Elsewhere as any path.
  const std::vector<std::string>& given = abs.components;
  if (given.size() < 2) return LocateUnder(path, abs, root);
  Located loc;
  std::string parent = root;
  for (size_t i = 0; i + 1 < given.size(); ++i) AppendHost(parent, given[i]);
  if (!Stat(parent, &loc.parent_st) || !S_ISDIR(loc.parent_st.st_mode)) {
    return LocateUnder(path, abs, root);
  }
  std::optional<std::optional<std::string>> known =
      listings_.MatchKnown(parent, loc.parent_st, given.back());
  if (!known) return LocateUnder(path, abs, root);
  loc.parent_st_known = true;
  loc.parent_is_folder = true;
  loc.name = given.back();
  if (!*known) {
    loc.missing = 1;
  } else {
    // The exact name wins over another spelling of it.
    loc.host = JoinHost(parent, loc.name);
    if (LStat(loc.host, &loc.entry_st)) {
      loc.entry_st_known = true;
    } else {
      loc.name = **known;
    }
  }
  loc.parent_host = std::move(parent);
  if (!loc.entry_st_known) loc.host = JoinHost(loc.parent_host, loc.name);
  return loc;
}

void LinuxFileSystem::CopyFile(std::string_view source, std::string_view target) {
  Copy(source, target, /*if_exists=*/false);
}

bool LinuxFileSystem::CopyFileIfExists(std::string_view source, std::string_view target,
                                       const std::function<void()>& found) {
  try {
    return Copy(source, target, /*if_exists=*/true, &found);
  } catch (const RuntimeError&) {
    // What FileExists calls no file (a drive that is not mapped, a text that is no path) is none.
    if (!FileExists(source)) return false;
    throw;
  }
}

// Copies from this size on leave the window pumping while they run.
constexpr off_t kLargeCopy = 1 << 20;

// CopyFilesIfExist's small copies of new files into a held folder. Each is decided on the
// calling thread: its source opened, its target checked, its folder seen to be the one held,
// and its name found missing in the folder's listing as it stood when the first of them was
// decided (or among those under way). It is then written, linked in and closed on a thread of
// its own, in order, while the next is decided; the listing is told of each, in order, once
// they are done, with the folder's state just before and after its link, so that a change by
// another process meanwhile still shows as one.
class LinuxFileSystem::LaterCopies {
 public:
  // At most `most` copies are taken.
  LaterCopies(LinuxFileSystem& fs, size_t most) : fs_(fs) { jobs_.reserve(most); }
  ~LaterCopies() {
    Finish();
    if (thread_.joinable()) {
      stop_ = true;
      Wake();
      thread_.join();
    }
  }
  LaterCopies(const LaterCopies&) = delete;
  LaterCopies& operator=(const LaterCopies&) = delete;

  // The request that the copies taken from now on stand for.
  void For(size_t request) { request_ = request; }

  // Takes the copy of `in` (with `source_st`, `mode` and `dos`) as the new file `name` of
  // `folder`; false, with nothing taken, where it is to be made at once instead.
  bool Take(const std::shared_ptr<const HeldFolder>& folder, std::string_view name,
            std::string_view shown, mode_t mode, std::optional<std::string>& dos, Descriptor& in,
            const struct stat& source_st) {
    // Through the link, so that a drive mapped elsewhere meanwhile, or the folder replaced,
    // shows.
    struct stat now;
    if (!Stat(folder->link_path, &now) || !S_ISDIR(now.st_mode) || now.st_dev != folder->dev ||
        now.st_ino != folder->ino) {
      return false;
    }
    if (folder != folder_) {
      Finish();
      folder_ = folder;
      folder_before_ = now;
    }
    std::string folded = FoldCase(name);
    if (names_.contains(folded)) return false;
    std::optional<std::optional<std::string>> known =
        fs_.listings_.MatchKnown(folder->host, folder_before_, name);
    if (!known || *known || jobs_.size() == jobs_.capacity()) return false;
    // The unnamed file is opened here, which leaves the other thread less to do.
    Replacement how;
    how.is_new = true;
    how.mode = mode;
    const int out = OpenUnnamed(folder->fd.get(), ".", how);
    if (out < 0) return false;
    names_.insert(std::move(folded));
    // A few ahead keep the thread busy; each holds its source open.
    const size_t pushed = jobs_.size();
    WaitUntil([&] { return pushed - written_.load() < kMostAhead; });
    Job& job = jobs_.emplace_back();  // within the room reserved: no job moves
    job.request = request_;
    job.folder = folder;
    job.name = name;
    job.shown = shown;
    job.mode = mode;
    job.dos = std::move(dos);
    job.in = in.Release();
    job.out = out;
    job.source_st = source_st;
    pushed_.store(pushed + 1);
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { Run(); });
    } else if (sleeping_.load()) {
      Wake();
    }
    return true;
  }

  // Waits for the copies under way and tells the listing of each that was made; the failed
  // ones are then among Failures(). The next copy taken begins afresh.
  void Finish() {
    folder_.reset();
    names_.clear();
    const size_t pushed = jobs_.size();
    if (finished_ == pushed) return;
    WaitUntil([&] { return written_.load() == pushed; });
    for (; finished_ < pushed; ++finished_) {
      Job& job = jobs_[finished_];
      if (job.error) {
        failures_.emplace_back(job.request, job.error);
      } else {
        fs_.listings_.NoteChange(job.folder->host, job.before, &job.name, nullptr,
                                 job.looked ? &job.after : nullptr);
      }
    }
  }

  // The failed copies so far: the request and what its copy raised.
  const std::vector<std::pair<size_t, std::exception_ptr>>& Failures() const { return failures_; }

 private:
  struct Job {
    size_t request = 0;
    std::shared_ptr<const HeldFolder> folder;
    std::string name, shown;
    mode_t mode = 0;
    std::optional<std::string> dos;
    int in = -1;
    int out = -1;  // the unnamed file, opened
    struct stat source_st {};
    // Written by the copying thread.
    struct stat before {
    }, after{};
    bool looked = false;
    std::exception_ptr error;
  };

  // A wait between two looks at the other thread's progress: a copy takes some microseconds,
  // far less than a sleep and a wake-up of a thread cost.
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  // Waits for the copying thread until `done()`: a while by looks alone, then giving way to
  // other threads between looks, as on a machine whose processors are all busy.
  template <typename Done>
  static void WaitUntil(Done done) {
    for (int looks = 0; !done(); ++looks) {
      if (looks < kLooks) {
        Pause();
      } else {
        std::this_thread::yield();
      }
    }
  }

  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_one();
  }

  // The copying thread: the jobs in order, each once it is there. Between jobs it looks a while
  // for the next before it sleeps.
  void Run() {
    size_t written = 0;
    for (;;) {
      if (written < pushed_.load()) {
        Write(jobs_[written]);
        written_.store(++written);
        continue;
      }
      if (stop_.load()) return;
      bool more = false;
      for (int i = 0; i < kLooks && !more; ++i) {
        Pause();
        more = written < pushed_.load() || stop_.load();
      }
      if (more) continue;
      std::unique_lock<std::mutex> lock(mutex_);
      sleeping_.store(true);
      wake_.wait(lock, [&] { return written < pushed_.load() || stop_.load(); });
      sleeping_.store(false);
    }
  }

  static void Write(Job& job) {
    Descriptor in(job.in);
    try {
      const int folder = job.folder->fd.get();
      job.looked = ::fstat(folder, &job.before) == 0;
      Replacement how;
      how.is_new = true;
      how.mode = job.mode;
      ReplaceFileIn(
          folder, ".", job.name, how,
          [&](int out, const std::string&) {
            CopyContent(in.get(), out, job.shown, job.source_st.st_size);
            // The copy keeps the source's time of last change, as the platform's copy does.
            timespec times[2] = {{0, UTIME_OMIT}, job.source_st.st_mtim};
            ::futimens(out, times);
            // Before the mode, which may make the file read-only.
            if (job.dos &&
                ::fsetxattr(out, kDosAttribName, job.dos->data(), job.dos->size(), 0) != 0 &&
                errno != ENOTSUP) {
              RaiseFromErrno(errno, job.shown);
            }
          },
          job.shown, std::exchange(job.out, -1));
      job.looked = job.looked && ::fstat(folder, &job.after) == 0;
    } catch (...) {
      job.error = std::current_exception();
    }
  }

  static constexpr size_t kMostAhead = 32;
  static constexpr int kLooks = 20000;

  LinuxFileSystem& fs_;
  size_t request_ = 0;
  // The folder of the copies under way, its state when the first was decided, and their
  // names, folded.
  std::shared_ptr<const HeldFolder> folder_;
  struct stat folder_before_ {};
  std::unordered_set<std::string> names_;
  std::vector<std::pair<size_t, std::exception_ptr>> failures_;

  // Taken on this thread, written on the other: jobs_[i] is the other's from the moment
  // pushed_ passes i until written_ does.
  std::vector<Job> jobs_;
  size_t finished_ = 0;  // the jobs whose outcome is told
  std::atomic<size_t> pushed_{0}, written_{0};
  std::atomic<bool> stop_{false}, sleeping_{false};
  std::mutex mutex_;  // with wake_, for the thread's sleep
  std::condition_variable wake_;
  std::thread thread_;
};

// From this many copies at once on, a thread of their own pays for its start.
constexpr size_t kOverlapFrom = 64;

void LinuxFileSystem::CopyFilesIfExist(std::span<CopyRequest> copies,
                                       const std::function<void(size_t)>& found) {
  if (copies.size() < kOverlapFrom) {
    FileSystem::CopyFilesIfExist(copies, found);
    return;
  }
  LaterCopies later(*this, copies.size());
  for (size_t i = 0; i < copies.size(); ++i) {
    CopyRequest& copy = copies[i];
    const std::function<void()> found_this = [&found, i] {
      if (found) found(i);
    };
    later.For(i);
    try {
      copy.copied = Copy(copy.source, copy.target, /*if_exists=*/true, &found_this, &later);
    } catch (const RuntimeError&) {
      // As CopyFileIfExists: what FileExists calls no file is none.
      if (!FileExists(copy.source)) continue;
      copy.error = std::current_exception();
    } catch (...) {
      copy.error = std::current_exception();
    }
  }
  later.Finish();
  for (const auto& [request, error] : later.Failures()) {
    copies[request].copied = false;
    copies[request].error = error;
  }
}

std::shared_ptr<const LinuxFileSystem::HeldFolder> LinuxFileSystem::HeldFor(
    std::string_view path, bool target, std::string_view* name) {
  const size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) return nullptr;
  // A plain name is one component as it stands: the path then parses as its folder's text does,
  // with the name appended.
  *name = path.substr(separator + 1);
  if (!IsValidWindowsName(*name)) return nullptr;
  const std::string_view text = path.substr(0, separator);
  std::shared_ptr<const HeldFolder>& slot = target ? held_target_ : held_source_;
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    if (slot && slot->text == text) return slot;
  }
  std::optional<WindowsPath> parsed = ParseWindowsPath(path);
  if (!parsed || parsed->root != PathRoot::kDrive || parsed->components.size() < 2 ||
      parsed->components.back() != *name) {
    return nullptr;
  }
  const char lower = AsciiLower(parsed->drive);
  if (lower < 'a' || lower > 'z') return nullptr;
  auto held = std::make_shared<HeldFolder>();
  held->text = text;
  held->link_path = drive_links_[static_cast<size_t>(lower - 'a')];
  const size_t folder_depth = parsed->components.size() - 1;
  for (size_t i = 0; i < folder_depth; ++i) AppendHost(held->link_path, parsed->components[i]);
  if (target) {
    // The listing's key is the folder's host path as Locate spells it; the folder is held only
    // where that path and the link's path lead to one folder, spelt as given.
    bool mapped = false;
    std::optional<std::string> root = LetterRoot(parsed->drive, /*verify=*/false, &mapped);
    if (!root) return nullptr;
    held->host = *root;
    for (size_t i = 0; i < folder_depth; ++i) AppendHost(held->host, parsed->components[i]);
    held->fd.Reset(::open(held->link_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat by_fd, by_host;
    if (held->fd.get() < 0 || ::fstat(held->fd.get(), &by_fd) != 0 || !Stat(held->host, &by_host) ||
        by_fd.st_dev != by_host.st_dev || by_fd.st_ino != by_host.st_ino) {
      return nullptr;
    }
    held->dev = by_fd.st_dev;
    held->ino = by_fd.st_ino;
  }
  std::lock_guard<std::mutex> lock(held_mutex_);
  slot = held;
  return held;
}

void LinuxFileSystem::DropHeld(const std::shared_ptr<const HeldFolder>& folder) {
  std::lock_guard<std::mutex> lock(held_mutex_);
  if (held_source_ == folder) held_source_.reset();
  if (held_target_ == folder) held_target_.reset();
}

LinuxFileSystem::HeldCopy LinuxFileSystem::CopyIntoHeld(
    const HeldFolder& folder, std::string_view name, std::string_view shown, mode_t mode,
    const std::optional<std::string>& dos_attrib, const std::function<void(int fd)>& fill) {
  // Through the link, so that a drive mapped elsewhere meanwhile, or the folder replaced, shows.
  struct stat before;
  if (!Stat(folder.link_path, &before) || !S_ISDIR(before.st_mode) || before.st_dev != folder.dev ||
      before.st_ino != folder.ino) {
    return HeldCopy::kStale;
  }
  std::optional<std::optional<std::string>> known = listings_.MatchKnown(folder.host, before, name);
  if (!known || *known) return HeldCopy::kElsewhere;
  const std::string what(shown);
  const std::string new_name(name);
  Replacement how;
  how.is_new = true;
  how.mode = mode;
  ReplaceFileIn(
      folder.fd.get(), ".", new_name, how,
      [&](int fd, const std::string&) {
        fill(fd);
        // Before the mode, which may make the file read-only.
        if (dos_attrib &&
            ::fsetxattr(fd, kDosAttribName, dos_attrib->data(), dos_attrib->size(), 0) != 0 &&
            errno != ENOTSUP) {
          RaiseFromErrno(errno, what);
        }
      },
      what);
  struct stat after;
  const bool looked = ::fstat(folder.fd.get(), &after) == 0;
  listings_.NoteChange(folder.host, before, &new_name, nullptr, looked ? &after : nullptr);
  return HeldCopy::kDone;
}

bool LinuxFileSystem::Copy(std::string_view source, std::string_view target, bool if_exists,
                           const std::function<void()>* found, LaterCopies* later) {
  // Non-blocking, so that a pipe or device under the name cannot hang the copy. The name as
  // given is opened at once: only when that fails is it looked up without regard to case (which
  // then tells why it failed). A held source folder is opened through the drive's link, which
  // the kernel follows anew: a drive mapped elsewhere meanwhile is seen without a look at it.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  std::string_view source_name;
  int fd = -1;
  bool exact_missing = false;
  if (auto held = HeldFor(source, false, &source_name)) {
    fd = ::open(JoinHost(held->link_path, source_name).c_str(), flags);
    exact_missing = fd < 0 && errno == ENOENT;
  }
  std::optional<WindowsPath> from_abs;
  std::string from_root;
  if (fd < 0) {
    from_abs = Absolute(source);
    from_root = RootOf(*from_abs, source, /*verify=*/false);
    if (!exact_missing && !from_abs->components.empty()) {
      std::string exact = from_root;
      for (const std::string& c : from_abs->components) AppendHost(exact, c);
      fd = ::open(exact.c_str(), flags);
      exact_missing = fd < 0 && errno == ENOENT;
    }
  }
  if (fd < 0) {
    Located from = LocateUnder(source, *from_abs, from_root, exact_missing);
    if (from.missing > 0) {
      if (if_exists) return false;
      RaiseMissing(from.missing, std::string(source));
    }
    fd = ::open(from.host.c_str(), flags);
    if (fd < 0) RaiseFromErrno(errno, std::string(source));
  }
  Descriptor in(fd);
  struct stat source_st;
  if (::fstat(in.get(), &source_st) != 0) RaiseFromErrno(errno, std::string(source));
  if (S_ISDIR(source_st.st_mode)) {
    if (if_exists) return false;
    Raise(err::kFileNotFound, "File not found: " + std::string(source));
  }
  if (!S_ISREG(source_st.st_mode)) RaiseFromErrno(EINVAL, std::string(source));
  if (found != nullptr && *found) (*found)();

  const std::string shown_target(target);
  auto fill = [&](int out) {
    // A large project database takes a while: with a pump, on a thread of its own. A small
    // file is copied at once, and the pump ticks: handing it to the thread would cost more than
    // the copy, and a project of many files still leaves the window its events.
    if (pump_ != nullptr && source_st.st_size >= kLargeCopy) {
      pump_->Wait([&] { CopyContent(in.get(), out, shown_target, source_st.st_size); });
    } else {
      CopyContent(in.get(), out, shown_target, source_st.st_size);
      if (pump_ != nullptr) pump_->Tick();
    }
    // The copy keeps the source's time of last change, as the platform's copy does.
    timespec times[2] = {{0, UTIME_OMIT}, source_st.st_mtim};
    ::futimens(out, times);
  };
  const mode_t mode = source_st.st_mode & 07777;
  std::string_view target_name;
  std::shared_ptr<const HeldFolder> into = HeldFor(target, true, &target_name);
  std::optional<std::string> dos = ReadDosAttribOf(in.get());
  if (later != nullptr) {
    if (into && source_st.st_size < kLargeCopy &&
        later->Take(into, target_name, target, mode, dos, in, source_st)) {
      if (pump_ != nullptr) pump_->Tick();
      return true;
    }
    // Any other copy is made once those under way are, whatever it meets of them.
    later->Finish();
  }
  HeldCopy held =
      into ? CopyIntoHeld(*into, target_name, target, mode, dos, fill) : HeldCopy::kElsewhere;
  if (held == HeldCopy::kStale) {
    // The folder that the path names now is held instead, for this copy and those after it.
    DropHeld(into);
    into = HeldFor(target, true, &target_name);
    held = into ? CopyIntoHeld(*into, target_name, target, mode, dos, fill) : HeldCopy::kElsewhere;
  }
  if (held == HeldCopy::kDone) return true;

  // A target on the source's drive takes the root just looked up.
  const WindowsPath to_abs = Absolute(target);
  const bool same_drive = from_abs && to_abs.root == PathRoot::kDrive &&
                          from_abs->root == PathRoot::kDrive && to_abs.drive == from_abs->drive;
  Located to = InFolder(
      LocateTarget(target, to_abs, same_drive ? from_root : RootOf(to_abs, target, false)), target);
  if (to.is_root) Raise(err::kPermissionDenied, "Permission denied: " + std::string(target));
  struct stat target_st;
  if (to.missing == 0 && Stat(to.host, &target_st)) {
    if (S_ISDIR(target_st.st_mode) || IsReadOnlyMode(target_st.st_mode) ||
        (target_st.st_dev == source_st.st_dev && target_st.st_ino == source_st.st_ino)) {
      Raise(err::kPermissionDenied, "Permission denied: " + std::string(target));
    }
  }
  ReplaceAtomically(to, target, mode, dos, fill);
  return true;
}

// Writes from this size on leave the window pumping while they run.
constexpr size_t kLargeWrite = 1 << 20;

void LinuxFileSystem::WriteFile(std::string_view path, std::string_view bytes) {
  const std::string shown(path);
  Replace(
      path,
      [&](int out, const std::string&) {
        // A whole project database takes a while: with a pump, on a thread of its own.
        if (pump_ != nullptr && bytes.size() >= kLargeWrite) {
          pump_->Wait([&] { WriteAll(out, bytes, shown); });
        } else {
          WriteAll(out, bytes, shown);
        }
      },
      false);
}

void LinuxFileSystem::WriteFileFrom(std::string_view path, FileContent& content) {
  // The maker opens the temporary by its name and pumps the window itself while it writes.
  Replace(
      path, [&](int, const std::string& temporary) { content.WriteInto(temporary); }, true);
}

void LinuxFileSystem::Replace(std::string_view path,
                              const std::function<void(int fd, const std::string& temporary)>& fill,
                              bool named) {
  std::string shown(path);
  Located loc = LocateInFolder(path);
  if (loc.is_root) Raise(err::kPermissionDenied, "Permission denied: " + shown);
  std::optional<mode_t> mode;
  std::optional<std::string> dos;
  struct stat st;
  if (loc.missing == 0 && Stat(loc.host, &st)) {
    if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) {
      Raise(err::kPermissionDenied, "Permission denied: " + shown);
    }
    // Overwriting keeps the file's permissions and attributes.
    mode = st.st_mode & 07777;
    dos = ReadDosAttrib(loc.host);
  }
  ReplaceAtomically(loc, path, mode, dos, fill, named);
}

void LinuxFileSystem::DeleteFile(std::string_view path) {
  std::string shown(path);
  Located loc = Locate(path);
  if (loc.missing > 0) RaiseMissing(loc.missing, shown);
  struct stat st;
  if (!LStat(loc.host, &st)) RaiseFromErrno(errno, shown);
  if (S_ISDIR(st.st_mode) || loc.is_root) {
    Raise(err::kPermissionDenied, "Permission denied: " + shown);
  }
  struct stat target_st;
  if (Stat(loc.host, &target_st) && IsReadOnlyMode(target_st.st_mode)) {
    Raise(err::kPermissionDenied, "Permission denied: " + shown);
  }
  struct stat before {};
  FolderState(loc.parent_host, &before);
  if (::unlink(loc.host.c_str()) != 0) RaiseFromErrno(errno, shown);
  NoteChange(loc.parent_host, before, nullptr, &loc.name);
}

void LinuxFileSystem::CreateFolder(std::string_view path) {
  std::string shown(path);
  Located loc = LocateInFolder(path);
  if (loc.missing == 0) Raise(err::kFileExists, "File already exists: " + shown);
  struct stat before {};
  FolderState(loc.parent_host, &before);
  if (::mkdir(loc.host.c_str(), 0777) != 0) RaiseFromErrno(errno, shown);
  NoteChange(loc.parent_host, before, &loc.name, nullptr);
}

// ---- Listings --------------------------------------------------------------------------------

namespace {

// Calls `visit(name, is_folder)` for every entry of a host folder but "." and "..".
template <typename Visit>
void ForEachEntry(const std::string& host, const std::string& shown, Visit visit) {
  DirHandle dir(::opendir(host.c_str()));
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) Raise(err::kPathNotFound, "Path not found: " + shown);
    RaiseFromErrno(errno, shown);
  }
  int fd = ::dirfd(dir.get());
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    visit(name, folder);
  }
}

}  // namespace

size_t LinuxFileSystem::CountEntries(std::string_view folder, bool folders) {
  std::string shown(folder);
  Located loc = Locate(folder);
  if (loc.missing > 0) Raise(err::kPathNotFound, "Path not found: " + shown);
  size_t count = 0;
  ForEachEntry(loc.host, shown,
               [&](std::string_view, bool is_folder) { count += is_folder == folders; });
  return count;
}

size_t LinuxFileSystem::CountFiles(std::string_view folder) { return CountEntries(folder, false); }

size_t LinuxFileSystem::CountSubFolders(std::string_view folder) {
  return CountEntries(folder, true);
}

std::vector<std::string> LinuxFileSystem::SubFolders(std::string_view folder) {
  std::string shown(folder);
  Located loc = Locate(folder);
  if (loc.missing > 0) Raise(err::kPathNotFound, "Path not found: " + shown);
  std::vector<std::pair<std::string, std::string>> keyed;
  ForEachEntry(loc.host, shown, [&](std::string_view name, bool is_folder) {
    // A host name that Windows could not spell cannot be addressed through this port.
    if (is_folder && IsValidWindowsName(name)) keyed.emplace_back(FoldCase(name), name);
  });
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> names;
  names.reserve(keyed.size());
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
  return names;
}

std::string LinuxFileSystem::ActualName(std::string_view path) {
  Located loc = Locate(path);
  if (loc.missing > 0) RaiseMissing(loc.missing, std::string(path));
  return loc.name;
}

std::string LinuxFileSystem::ReadFile(std::string_view path) {
  std::string shown(path);
  Located loc = Locate(path);
  if (loc.missing > 0) RaiseMissing(loc.missing, shown);
  Descriptor in(::open(loc.host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) RaiseFromErrno(errno, shown);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) RaiseFromErrno(errno, shown);
  if (S_ISDIR(st.st_mode)) RaiseFromErrno(EISDIR, shown);
  if (!S_ISREG(st.st_mode)) RaiseFromErrno(EINVAL, shown);
  return ReadAll(in.get(), shown, static_cast<size_t>(st.st_size));
}

void LinuxFileSystem::RemoveStaleTemporaries(std::string_view folder) {
  try {
    Located loc = Locate(folder);
    if (loc.missing > 0) return;
    DirHandle dir(::opendir(loc.host.c_str()));
    if (!dir) return;
    int fd = ::dirfd(dir.get());
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir.get())) {
      // The journal a content maker kept beside its temporary goes with it.
      std::string_view name = entry->d_name;
      if (name.ends_with("-journal")) name.remove_suffix(std::string_view("-journal").size());
      std::optional<pid_t> owner = TemporaryOwner(name);
      if (!owner) continue;
      // A temporary whose process still runs is being written right now.
      if (*owner == ::getpid() || (*owner > 0 && (::kill(*owner, 0) == 0 || errno == EPERM))) {
        continue;
      }
      struct stat st;
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        stale.emplace_back(entry->d_name);
      }
    }
    for (const std::string& name : stale) {
      struct stat before {};
      FolderState(loc.host, &before);
      if (::unlinkat(fd, name.c_str(), 0) == 0) NoteChange(loc.host, before, nullptr, &name);
    }
  } catch (const RuntimeError&) {
    // Cleaning up is a courtesy; a drive that is gone has nothing to clean.
  }
}

// ---- Current directory and the reverse map ---------------------------------------------------

std::string LinuxFileSystem::CurrentDirectory() {
  auto cwd = HostCurrentDirectory();
  if (!cwd) RaiseFromErrno(errno, "the current directory");
  auto windows = ToWindowsPath(*cwd);
  if (!windows) Raise(err::kPathNotFound, "Path not found: " + *cwd);
  return *windows;
}

std::string LinuxFileSystem::ToHostPath(std::string_view path) { return Locate(path).host; }

bool LinuxFileSystem::SameFolder(std::string_view a, std::string_view b) {
  try {
    if (!FolderExists(a) || !FolderExists(b)) return false;
    struct stat sa {
    }, sb{};
    if (!Stat(ToHostPath(a), &sa) || !Stat(ToHostPath(b), &sb)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> LinuxFileSystem::ToWindowsPath(std::string_view host_path) {
  std::string absolute(host_path);
  if (absolute.empty() || absolute[0] != '/') {
    auto cwd = HostCurrentDirectory();
    if (!cwd) return std::nullopt;
    absolute = JoinHost(*cwd, absolute);
  }
  auto windows = WindowsPathOf(CanonicalHost(NormaliseHost(absolute)));
  if (!windows) return std::nullopt;
  return JoinWindowsPath(*windows);
}

std::optional<WindowsPath> LinuxFileSystem::WindowsPathOf(const std::string& canonical) {
  const std::pair<std::string, WindowsPath>* best = nullptr;
  const std::vector<std::pair<std::string, WindowsPath>> map = DriveMap();
  for (const auto& entry : map) {
    const std::string& root = entry.first;
    bool inside = canonical == root || root == "/" ||
                  (canonical.size() > root.size() && canonical.compare(0, root.size(), root) == 0 &&
                   canonical[root.size()] == '/');
    if (inside && (best == nullptr || root.size() > best->first.size())) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  WindowsPath windows = best->second;
  std::string_view rest = std::string_view(canonical).substr(best->first.size());
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (!part.empty()) {
      if (!IsValidWindowsName(part)) return std::nullopt;
      windows.components.emplace_back(part);
    }
    start = end + 1;
  }
  return windows;
}

}  // namespace kav
