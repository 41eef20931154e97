#include "files/overlay_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/posix_io.h"
#include "locale/code_page.h"
#include "runtime/error.h"

namespace kav {
namespace {

constexpr uint32_t kKeptBits = attr::kReadOnly | attr::kHidden | attr::kSystem;

// The path without the separators it ends with (a root's own kept).
std::string_view TrimSeparators(std::string_view path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return path;
}

std::string_view LastComponent(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The folder part of a Windows path ("C:\a\b" -> "C:\a", "C:\a" -> "C:"); empty without one.
std::string FolderPart(std::string_view path) {
  path = TrimSeparators(path);
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    return path.size() > 1 && path[1] == ':' ? std::string(path.substr(0, 2)) : std::string();
  }
  return std::string(path.substr(0, cut == 2 && path[1] == ':' ? 3 : cut));
}

std::string HostFolderOf(const std::string& key) {
  size_t cut = key.rfind('/');
  return cut == std::string::npos || cut == 0 ? "/" : key.substr(0, cut);
}

// Scratch files are read and written with plain calls, as the real run's port does: the
// dry run then pulls in no more of the C++ library than the real one.
void WriteHostFile(const std::string& host, std::string_view bytes) {
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) Raise(err::kDiskFull, "Disk full: the dry run's scratch file " + host);
}

// Copies the host file `from` over `to` (made 0644 when new): false, with errno set, when one
// cannot be opened or the copy fails.
bool CopyHostFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  Descriptor closing_in(in);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  Descriptor closing_out(out);
  // The kernel copies without a buffer of ours where it can (a dry run's memory stays that of
  // the real run); across file systems it may refuse before the first byte.
  bool copied_any = false;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (n == 0) return closing_out.Close() == 0;
    if (errno == EINTR) continue;
    if (copied_any || (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP &&
                       errno != EINVAL && errno != EPERM)) {
      return false;
    }
    break;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return closing_out.Close() == 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// The size of the host file `host`, 0 when it cannot be told.
uint64_t HostFileSize(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool HasJournalOrLog(const std::string& host) {
  struct stat st {};
  return (::stat((host + "-journal").c_str(), &st) == 0 && st.st_size > 0) ||
         ::stat((host + "-wal").c_str(), &st) == 0;
}

std::string ReadHostFile(const std::string& host) {
  const std::string what = "the dry run's scratch file " + host;
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Raise(err::kDeviceIo, "Device I/O error: " + what);
  Descriptor closing(fd);
  return ReadAll(fd, what);
}

// A path spelt so that it names one place whatever the current directory: "X:\..." without
// "." or ".." components.
bool IsPlainFixedPath(std::string_view path) {
  if (path.size() < 3 || path[1] != ':' || (path[2] != '\\' && path[2] != '/')) return false;
  for (size_t at = 3; at <= path.size();) {
    const size_t end = std::min(path.find_first_of("\\/", at), path.size());
    const std::string_view name = path.substr(at, end - at);
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
      return false;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

OverlayFileSystem::OverlayFileSystem(FileSystem& base, std::string scratch_host_dir)
    : base_(base), scratch_(std::move(scratch_host_dir)) {}

std::string OverlayFileSystem::Key(std::string_view path) {
  // Below a folder that only the overlay made nothing real is looked at, so the key of a path
  // there follows from the folder's without a look at the disk.
  if (!made_keys_.empty()) {
    const std::string_view trimmed = TrimSeparators(path);
    if (auto it = made_keys_.find(trimmed); it != made_keys_.end()) return it->second;
    const size_t cut = trimmed.find_last_of("\\/");
    if (cut != std::string_view::npos && IsPlainFixedPath(trimmed)) {
      if (auto it = made_keys_.find(trimmed.substr(0, cut)); it != made_keys_.end()) {
        return it->second + "/" + FoldCase(trimmed.substr(cut + 1));
      }
    }
  }
  std::string host = base_.ToHostPath(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return FoldCase(host);
}

OverlayFileSystem::Entry* OverlayFileSystem::Find(const std::string& key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

void OverlayFileSystem::RequireBase(std::string_view path, const std::string& key) {
  // Nothing is in a folder that only the overlay made but what the overlay holds.
  const Entry* parent = Find(HostFolderOf(key));
  if (parent != nullptr && parent->kind == Kind::kFolder) {
    Raise(err::kFileNotFound, "File not found: " + std::string(path));
  }
}

std::string OverlayFileSystem::NewScratch() {
  return scratch_ + "/" + std::to_string(++counter_) + ".bin";
}

void OverlayFileSystem::SyncMode(const Entry& entry) {
  // The engine looks at the write bits of a database file, as it does of the real one.
  if (!entry.scratch.empty()) {
    ::chmod(entry.scratch.c_str(), (entry.attributes & attr::kReadOnly) ? 0444 : 0644);
  }
}

void OverlayFileSystem::Materialise(Entry& entry) {
  if (!entry.scratch.empty() && entry.origin.empty()) return;
  const std::string scratch = entry.scratch.empty() ? NewScratch() : entry.scratch;
  ::chmod(scratch.c_str(), 0644);
  bool copied =
      CopyHostFile(entry.origin.empty() ? base_.ToHostPath(entry.path) : entry.origin, scratch);
  if (copied && entry.origin.empty()) {
    // A database's journal or log goes with it, so that SQLite reads the copy as the original.
    const std::string host = base_.ToHostPath(entry.path);
    for (const char* beside : {"-journal", "-wal"}) {
      ::unlink((scratch + beside).c_str());
      struct stat st {};
      if (copied && ::stat((host + beside).c_str(), &st) == 0) {
        copied = CopyHostFile(host + beside, scratch + beside);
      }
    }
  }
  const int copy_error = errno;
  entry.origin.clear();
  if (!copied) {
    Raise(err::kDeviceIo, "Device I/O error: " + entry.path + ": " + std::strerror(copy_error));
  }
  entry.scratch = scratch;
  SyncMode(entry);
}

OverlayFileSystem::Entry& OverlayFileSystem::FileEntry(std::string_view path,
                                                       const std::string& key) {
  if (Entry* e = Find(key)) {
    if (e->kind != Kind::kFile) Raise(err::kFileNotFound, "File not found: " + std::string(path));
    return *e;
  }
  if (!base_.FileExists(path)) Raise(err::kFileNotFound, "File not found: " + std::string(path));
  Entry entry;
  entry.path = std::string(path);
  entry.name = base_.ActualName(path);
  entry.parent = HostFolderOf(key);
  entry.attributes = base_.GetAttributes(path);
  return entries_[key] = std::move(entry);
}

void OverlayFileSystem::RequireParent(std::string_view path) {
  const std::string folder = FolderPart(path);
  if (!folder.empty() && !FolderExists(folder)) {
    Raise(err::kPathNotFound, "Path not found: " + folder);
  }
}

void OverlayFileSystem::RequireWritable(std::string_view path) {
  if (FolderExists(path)) Raise(err::kPermissionDenied, "Permission denied: " + std::string(path));
  if (FileExists(path) && (GetAttributes(path) & attr::kReadOnly)) {
    Raise(err::kPermissionDenied, "Permission denied: " + std::string(path));
  }
}

std::string OverlayFileSystem::RealFolder(std::string_view path, bool through_made) {
  std::string folder = FolderPart(path);
  try {
    while (!folder.empty()) {
      const Entry* e = Find(Key(folder));
      if (e == nullptr) {
        return base_.FolderExists(folder) ? base_.ToHostPath(folder) : std::string();
      }
      if (e->kind != Kind::kFolder || !through_made) return {};
      std::string up = FolderPart(folder);
      if (up == folder) return {};
      folder = std::move(up);
    }
  } catch (const RuntimeError&) {
  }
  return {};
}

void OverlayFileSystem::RequireHostWritable(std::string_view path) {
  // What the system refuses the real run (no permission, an immutable folder, a read-only file
  // system); a folder the overlay made had its real parent checked when it was made.
  const std::string host = RealFolder(path, false);
  if (!host.empty() && ::access(host.c_str(), W_OK) != 0) {
    RaiseFromErrno(errno, std::string(path));
  }
}

void OverlayFileSystem::ReserveSpace(std::string_view path, const std::string& key,
                                     uint64_t bytes) {
  ReserveSpace(RealFolder(path, true), key, bytes, path);
}

void OverlayFileSystem::ReserveSpace(const std::string& host, const std::string& key,
                                     uint64_t bytes, std::string_view path) {
  struct statvfs fs {};
  if (host.empty() || ::statvfs(host.c_str(), &fs) != 0) return;
  const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  // A file written again replaces what it took before.
  auto [it, made] = reserved_.try_emplace(key, fs.f_fsid, 0);
  uint64_t& planned = planned_[fs.f_fsid];
  if (!made) planned_[it->second.first] -= it->second.second;
  it->second = {fs.f_fsid, bytes};
  planned += bytes;
  if (planned > available) RaiseFromErrno(ENOSPC, std::string(path));
}

OverlayFileSystem::Entry& OverlayFileSystem::PutFile(std::string_view path,
                                                     const std::string& key) {
  return PutFile(path, key, Find(key) == nullptr && base_.FileExists(path));
}

OverlayFileSystem::Entry& OverlayFileSystem::PutFile(std::string_view path, const std::string& key,
                                                     bool real_file) {
  Entry* existing = Find(key);
  Entry entry;
  entry.path = std::string(path);
  if (existing != nullptr && existing->kind == Kind::kFile) {
    entry.name = existing->name;
    entry.attributes = existing->attributes;
  } else if (existing == nullptr && real_file) {
    entry.name = base_.ActualName(path);
    entry.attributes = base_.GetAttributes(path);
  } else {
    entry.name = std::string(LastComponent(path));
  }
  entry.parent = HostFolderOf(key);
  entry.scratch =
      existing != nullptr && !existing->scratch.empty() ? existing->scratch : NewScratch();
  return entries_[key] = std::move(entry);
}

bool OverlayFileSystem::FileExists(std::string_view path) {
  try {
    if (const Entry* e = Find(Key(path))) return e->kind == Kind::kFile;
  } catch (const RuntimeError&) {
    return false;
  }
  return base_.FileExists(path);
}

bool OverlayFileSystem::FolderExists(std::string_view path) {
  try {
    if (const Entry* e = Find(Key(path))) return e->kind == Kind::kFolder;
  } catch (const RuntimeError&) {
    return false;
  }
  return base_.FolderExists(path);
}

uint32_t OverlayFileSystem::GetAttributes(std::string_view path) {
  const std::string key = Key(path);
  if (const Entry* e = Find(key)) {
    if (e->kind == Kind::kFolder) return attr::kDirectory;
    if (e->kind == Kind::kGone) Raise(err::kFileNotFound, "File not found: " + std::string(path));
    return e->attributes;
  }
  RequireBase(path, key);
  return base_.GetAttributes(path);
}

void OverlayFileSystem::SetAttributes(std::string_view path, uint32_t attributes) {
  const std::string key = Key(path);
  if (const Entry* e = Find(key); e != nullptr && e->kind == Kind::kFolder) return;
  if (Find(key) == nullptr && base_.FolderExists(path)) return;
  Entry& entry = FileEntry(path, key);
  entry.attributes = (attributes & kKeptBits) | attr::kArchive;
  SyncMode(entry);
}

OverlayFileSystem::TargetFolder OverlayFileSystem::FolderOf(std::string_view path) {
  TargetFolder found;
  const std::string folder = FolderPart(path);
  if (folder.empty()) {
    found.exists = true;
    return found;
  }
  try {
    if (const Entry* e = Find(Key(folder))) {
      // A folder the overlay made knows the real one above it from when it was made.
      if (e->kind == Kind::kFolder) {
        found.exists = found.made = true;
        found.nearest_real = e->real_above;
      }
      return found;
    }
    if (base_.FolderExists(folder)) {
      found.exists = true;
      found.real = found.nearest_real = base_.ToHostPath(folder);
    }
  } catch (const RuntimeError&) {
  }
  return found;
}

void OverlayFileSystem::CopyFile(std::string_view source, std::string_view target) {
  const std::string source_key = Key(source);
  const std::string target_key = Key(target);
  const Entry* from_entry = Find(source_key);
  uint32_t attributes = 0;
  if (from_entry != nullptr) {
    if (from_entry->kind != Kind::kFile) {
      Raise(err::kFileNotFound, "File not found: " + std::string(source));
    }
    attributes = from_entry->attributes;
  } else {
    // One look at the real source tells whether it is a file and what it carries.
    std::optional<uint32_t> real;
    try {
      RequireBase(source, source_key);
      real = base_.GetAttributes(source);
    } catch (const RuntimeError&) {
    }
    if (!real || (*real & attr::kDirectory) != 0) {
      Raise(err::kFileNotFound, "File not found: " + std::string(source));
    }
    attributes = *real;
  }
  if (source_key == target_key) {
    Raise(err::kPermissionDenied, "Permission denied: " + std::string(target));
  }
  const TargetFolder folder = FolderOf(target);
  if (!folder.exists) Raise(err::kPathNotFound, "Path not found: " + FolderPart(target));
  // What lies at the target now: the overlay's entry, else (outside a folder only the overlay
  // made) the real file or folder.
  const Entry* existing = Find(target_key);
  std::optional<uint32_t> real_target;
  if (existing == nullptr && !folder.made) {
    try {
      real_target = base_.GetAttributes(target);
    } catch (const RuntimeError&) {
    }
  }
  const bool target_is_folder = existing != nullptr
                                    ? existing->kind == Kind::kFolder
                                    : real_target && (*real_target & attr::kDirectory) != 0;
  const bool target_read_only =
      existing != nullptr
          ? existing->kind == Kind::kFile && (existing->attributes & attr::kReadOnly)
          : real_target && (*real_target & attr::kReadOnly) != 0;
  if (target_is_folder || target_read_only) {
    Raise(err::kPermissionDenied, "Permission denied: " + std::string(target));
  }
  if (!folder.real.empty() && ::access(folder.real.c_str(), W_OK) != 0) {
    RaiseFromErrno(errno, std::string(target));
  }

  // The content: an origin or a real file stays where it is (the copy reads as it, and is
  // made only when an engine asks for the copy's host path); a scratch file may be written
  // again, so its bytes are copied now.
  std::string from;
  bool by_reference = true;
  if (from_entry != nullptr && !from_entry->origin.empty()) {
    from = from_entry->origin;
  } else if (from_entry != nullptr && !from_entry->scratch.empty()) {
    from = from_entry->scratch;
    by_reference = false;
  } else {
    from = base_.ToHostPath(source);
  }
  struct stat st {};
  {
    // The real run reads the source: what refuses that read refuses the dry run too.
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      RaiseFromErrno(error, std::string(source));
    }
    ::close(fd);
  }
  ReserveSpace(folder.nearest_real, target_key, static_cast<uint64_t>(st.st_size), target);

  Entry& put = PutFile(target, target_key, existing == nullptr && real_target.has_value());
  put.attributes = (attributes & kKeptBits) | attr::kArchive;
  if (by_reference) {
    put.origin = std::move(from);
    put.copied = true;
    return;
  }
  ::chmod(put.scratch.c_str(), 0644);
  if (!CopyHostFile(from, put.scratch)) {
    Raise(err::kDeviceIo, "Device I/O error: " + std::string(source));
  }
  SyncMode(put);
}

void OverlayFileSystem::WriteFile(std::string_view path, std::string_view bytes) {
  const std::string key = Key(path);
  RequireParent(path);
  RequireWritable(path);
  RequireHostWritable(path);
  ReserveSpace(path, key, bytes.size());
  Entry& entry = PutFile(path, key);
  ::chmod(entry.scratch.c_str(), 0644);
  WriteHostFile(entry.scratch, bytes);
  SyncMode(entry);
}

void OverlayFileSystem::WriteFileFrom(std::string_view path, FileContent& content) {
  const std::string key = Key(path);
  RequireParent(path);
  RequireWritable(path);
  RequireHostWritable(path);
  std::string origin = content.Origin();
  if (!origin.empty()) ReserveSpace(path, key, HostFileSize(origin));
  Entry& entry = PutFile(path, key);
  entry.origin = std::move(origin);
  if (!entry.origin.empty()) return;
  ::chmod(entry.scratch.c_str(), 0644);
  WriteHostFile(entry.scratch, "");
  content.WriteInto(entry.scratch);
  SyncMode(entry);
  ReserveSpace(path, key, HostFileSize(entry.scratch));
}

std::string OverlayFileSystem::ReadOnlyOrigin(std::string_view path) {
  try {
    const std::string key = Key(path);
    if (const Entry* e = Find(key)) {
      // A copy's origin is another file's: an engine that opens the copy gets a copy of its own.
      return e->kind == Kind::kFile && !e->copied ? e->origin : std::string();
    }
    // A file the overlay has not touched holds the real one's bytes.
    const Entry* parent = Find(HostFolderOf(key));
    if ((parent == nullptr || parent->kind != Kind::kFolder) && base_.FileExists(path)) {
      // Not while a journal or log beside it holds what SQLite reads: the copy takes them along.
      const std::string host = base_.ToHostPath(path);
      return HasJournalOrLog(host) ? std::string() : host;
    }
  } catch (const RuntimeError&) {
  }
  return {};
}

void OverlayFileSystem::DeleteFile(std::string_view path) {
  const std::string key = Key(path);
  if (!FileExists(path)) Raise(err::kFileNotFound, "File not found: " + std::string(path));
  if (GetAttributes(path) & attr::kReadOnly) {
    Raise(err::kPermissionDenied, "Permission denied: " + std::string(path));
  }
  RequireHostWritable(path);
  Entry gone;
  gone.kind = Kind::kGone;
  gone.path = std::string(path);
  gone.parent = HostFolderOf(key);
  entries_[key] = std::move(gone);
}

void OverlayFileSystem::CreateFolder(std::string_view path) {
  const std::string key = Key(path);
  RequireParent(path);
  if (FolderExists(path) || FileExists(path)) {
    Raise(err::kFileExists, "File already exists: " + std::string(path));
  }
  RequireHostWritable(path);
  Entry folder;
  folder.kind = Kind::kFolder;
  folder.path = std::string(path);
  folder.name = std::string(LastComponent(path));
  folder.parent = HostFolderOf(key);
  folder.real_above = RealFolder(path, true);
  entries_[key] = std::move(folder);
  const std::string_view spelt = TrimSeparators(path);
  if (IsPlainFixedPath(spelt)) made_keys_.emplace(spelt, key);
}

std::vector<const OverlayFileSystem::Entry*> OverlayFileSystem::Children(std::string_view folder) {
  std::vector<const Entry*> children;
  const std::string key = Key(folder);
  for (const auto& [path, entry] : entries_) {
    if (entry.parent == key && path != key) children.push_back(&entry);
  }
  return children;
}

size_t OverlayFileSystem::CountFiles(std::string_view folder) {
  // A folder that is not there raises what the real port raises for it.
  if (!FolderExists(folder)) {
    base_.CountFiles(folder);
    Raise(err::kPathNotFound, "Path not found: " + std::string(folder));
  }
  const bool real = base_.FolderExists(folder) && Find(Key(folder)) == nullptr;
  size_t count = real ? base_.CountFiles(folder) : 0;
  for (const Entry* e : Children(folder)) {
    const bool in_base = real && base_.FileExists(e->path);
    if (e->kind == Kind::kFile && !in_base) ++count;
    if (e->kind == Kind::kGone && in_base && count > 0) --count;
  }
  return count;
}

size_t OverlayFileSystem::CountSubFolders(std::string_view folder) {
  return SubFolders(folder).size();
}

std::vector<std::string> OverlayFileSystem::SubFolders(std::string_view folder) {
  // A folder that is not there raises what the real port raises for it.
  if (!FolderExists(folder)) {
    base_.SubFolders(folder);
    Raise(err::kPathNotFound, "Path not found: " + std::string(folder));
  }
  const bool real = base_.FolderExists(folder) && Find(Key(folder)) == nullptr;
  std::vector<std::string> names = real ? base_.SubFolders(folder) : std::vector<std::string>{};
  for (const Entry* e : Children(folder)) {
    if (e->kind == Kind::kFolder && !(real && base_.FolderExists(e->path))) {
      names.push_back(e->name);
    }
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
  return names;
}

std::string OverlayFileSystem::ActualName(std::string_view path) {
  const std::string key = Key(path);
  if (const Entry* e = Find(key)) {
    if (e->kind == Kind::kGone) Raise(err::kFileNotFound, "File not found: " + std::string(path));
    return e->name;
  }
  RequireBase(path, key);
  return base_.ActualName(path);
}

std::string OverlayFileSystem::ReadFile(std::string_view path) {
  const std::string key = Key(path);
  if (const Entry* e = Find(key)) {
    if (e->kind == Kind::kFolder) {
      Raise(err::kPathFileAccess, "Path/File access error: " + std::string(path));
    }
    if (e->kind == Kind::kGone) Raise(err::kFileNotFound, "File not found: " + std::string(path));
    if (!e->origin.empty()) return ReadHostFile(e->origin);
    return e->scratch.empty() ? base_.ReadFile(e->path) : ReadHostFile(e->scratch);
  }
  RequireBase(path, key);
  return base_.ReadFile(path);
}

std::string OverlayFileSystem::ToHostPath(std::string_view path) {
  const std::string key = Key(path);
  Entry* e = Find(key);
  if (e == nullptr && !base_.FileExists(path)) {
    // A folder or nothing: the engine opens no such path, so the real one is safe to give.
    return base_.ToHostPath(path);
  }
  // A folder the overlay made is where the real run makes it (a guard compares where writes
  // land); a deleted file must not read as the real one.
  if (e != nullptr && e->kind == Kind::kFolder) return base_.ToHostPath(path);
  if (e != nullptr && e->kind != Kind::kFile) return scratch_ + "/missing";
  Entry& entry = FileEntry(path, key);
  Materialise(entry);
  return entry.scratch;
}

bool OverlayFileSystem::SameFolder(std::string_view a, std::string_view b) {
  try {
    if (!FolderExists(a) || !FolderExists(b)) return false;
    const std::string key_a = Key(a), key_b = Key(b);
    if (Find(key_a) != nullptr || Find(key_b) != nullptr) return key_a == key_b;
  } catch (const RuntimeError&) {
    return false;
  }
  return base_.SameFolder(a, b);
}

// ---- Scratch folder ----------------------------------------------------------------------------
//
// A dry run interrupted by a signal removes its scratch folders in the handler; one that could not
// (killed, or the machine went down) is removed by the next dry run. Each folder is named with
// its process's id and holds a lock for as long as that process lives, so that a sweep never
// takes a living run's folder, not even one of another pid namespace.

namespace {

constexpr char kScratchName[] = "kavconvert-dry-run-";
constexpr int kLiveSlots = 4;
// The live scratch folders of this process, for the signal handler ("" a free slot).
char g_live[kLiveSlots][PATH_MAX];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Removes `name` under `parent` and all it holds, with calls that a signal handler may make.
void RemoveTreeAt(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  // Read again from the start after each pass: removing entries while reading may skip some.
  for (bool removed = true; removed;) {
    removed = false;
    ::lseek(fd, 0, SEEK_SET);
    long n;
    while ((n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const Dirent64*>(buffer + at);
        at += entry->reclen;
        if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
        if (::unlinkat(fd, entry->name, 0) == 0) {
          removed = true;
        } else if (depth < 8 && (errno == EISDIR || errno == EPERM)) {
          RemoveTreeAt(fd, entry->name, depth + 1);
          struct stat st {};
          removed = ::fstatat(fd, entry->name, &st, AT_SYMLINK_NOFOLLOW) != 0;
        }
      }
    }
  }
  ::close(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

extern "C" void RemoveScratchAndDie(int signal_number) {
  const int saved = errno;
  for (char* live : g_live) {
    if (live[0] != '\0') RemoveTreeAt(AT_FDCWD, live, 0);
  }
  errno = saved;
  // Ends as the signal would have ended it: the caller sees the signal.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
}

void InstallHandlerOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : kSignals) {
    struct sigaction old {};
    ::sigaction(signal_number, nullptr, &old);
    // A signal that was ignored (nohup) stays ignored; another handler is not replaced.
    if (old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveScratchAndDie;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Registers or forgets a live folder with the handler's signals held off meanwhile.
void SetLive(const std::string& path, bool live) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int signal_number : kSignals) sigaddset(&block, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  for (char* slot : g_live) {
    if (live && slot[0] == '\0' && path.size() < PATH_MAX) {
      std::memcpy(slot, path.c_str(), path.size() + 1);
      break;
    }
    if (!live && path == slot) {
      slot[0] = '\0';
      break;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Removes the scratch folders in `base` of dry runs that ended without removing them: of this
// user, named with a pid that is no living process's, and whose lock nobody holds.
void SweepDeadScratch(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return;
  const std::string own = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kScratchName)) continue;
    const std::string_view rest = name.substr(sizeof kScratchName - 1);
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos ||
        rest.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos ||
        rest.substr(0, dash) == own) {
      continue;
    }
    const pid_t pid =
        static_cast<pid_t>(std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10));
    if (::kill(pid, 0) == 0 || errno == EPERM) continue;
    const std::string path = base + "/" + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveTreeAt(AT_FDCWD, path.c_str(), 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// Appends six random letters or digits to `path` and makes that folder (0700), as mkdtemp does
// but without the parts of the C library that only it would bring in: a dry run's memory stays
// that of the real run. False, with errno set, when no such folder could be made.
bool MakeUniqueFolder(std::string& path) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const size_t stem = path.size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      // Without randomness the clock and the attempt still make names that differ.
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      for (size_t i = 0; i < sizeof random; ++i) {
        random[i] = static_cast<unsigned char>((now.tv_nsec >> (5 * i)) + attempt);
      }
    }
    path.resize(stem);
    for (unsigned char r : random) path += kLetters[r % (sizeof kLetters - 1)];
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& prefix_host_dir) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  const std::string canonical_base = ResolvedHostPath(base);
  const std::string prefix = ResolvedHostPath(prefix_host_dir);
  // The scratch folder must not be inside the prefix, which a dry run leaves as it was.
  if (!prefix.empty() && (canonical_base == prefix || canonical_base.starts_with(prefix + "/"))) {
    base = "/tmp";
  }
  // A $TMPDIR that cannot take it: the system's folder still may.
  std::vector<std::string> bases = {base};
  if (base != "/tmp") bases.push_back("/tmp");
  for (const std::string& folder : bases) SweepDeadScratch(folder);
  InstallHandlerOnce();
  // The handler's signals wait until the new folder is registered with it: one that came in
  // between would find nothing to remove.
  sigset_t block, unblocked;
  sigemptyset(&block);
  for (int signal_number : kSignals) sigaddset(&block, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &block, &unblocked);
  std::string pattern;
  int error_number = 0;
  for (const std::string& folder : bases) {
    pattern = folder + "/" + kScratchName + std::to_string(::getpid()) + "-";
    if (MakeUniqueFolder(pattern)) {
      error_number = 0;
      break;
    }
    error_number = errno;
  }
  if (error_number == 0) {
    path_ = pattern;
    SetLive(path_, true);
  }
  ::pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
  if (error_number != 0) RaiseFromErrno(error_number, pattern);
  lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_ >= 0) ::flock(lock_, LOCK_EX);
}

ScratchFolder::~ScratchFolder() {
  RemoveTreeAt(AT_FDCWD, path_.c_str(), 0);
  SetLive(path_, false);
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace kav
