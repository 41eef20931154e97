#include "platform/file_registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/error.h"
#include "platform/posix_io.h"

namespace kav {
namespace {

constexpr const char* kLockName = "/.registry.lock";
constexpr mode_t kNewFileMode = 0644;

HiveKind KindOf(Hive hive) {
  return hive == Hive::kLocalMachine ? HiveKind::kMachine : HiveKind::kUser;
}

// The file a path names, through a symbolic link; the path itself when it does not exist yet.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// "a/b/system.reg" -> "a/b/".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Removes what an interrupted replacement of `target` left behind. Only a holder of the lock
// writes such files, so under the lock every one of them is stale.
void RemoveLeftovers(const std::string& target) {
  const std::string name = target.substr(target.rfind('/') + 1);
  DirHandle dir(::opendir(FolderOf(target).c_str()));
  if (!dir) return;
  while (dirent* entry = ::readdir(dir.get())) {
    if (IsTemporaryFor(entry->d_name, name)) ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

// Replaces `path` by `bytes` (see ReplaceFile), synced file and folder, so that a crash leaves
// either the old file or the new one. A file reached through a symbolic link is replaced where it
// lies, keeping its permissions. Call it under the lock.
void ReplaceHive(const std::string& path, std::string_view bytes) {
  std::string target = Resolved(path);
  RemoveLeftovers(target);
  Replacement how;
  how.mode = kNewFileMode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    how.mode = st.st_mode & 07777;
  } else {
    how.is_new = errno == ENOENT;
  }
  how.durable = true;
  ReplaceFile(
      FolderOf(target), target.substr(target.rfind('/') + 1), how,
      [&](int fd) { WriteAll(fd, bytes, path); }, path);
}

// Holds the prefix's registry lock for as long as it lives.
class RegistryLock {
 public:
  explicit RegistryLock(const std::string& prefix) : file_(Open(prefix)) {
    while (::flock(file_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) RaiseFromErrno(errno, prefix + kLockName);
    }
  }

 private:
  static int Open(const std::string& prefix) {
    std::string path = prefix + kLockName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode);
    // A lock file that we may not write can still be locked.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) Raise(err::kPathNotFound, "Path not found: " + prefix);
    if (fd < 0) RaiseFromErrno(errno, path);
    return fd;
  }

  Descriptor file_;
};

}  // namespace

FileRegistryStore::FileRegistryStore(std::string prefix)
    : prefix_(std::move(prefix)), clock_(system_clock_) {}

FileRegistryStore::FileRegistryStore(std::string prefix, Clock& clock)
    : prefix_(std::move(prefix)), clock_(clock) {}

std::string FileRegistryStore::HivePath(Hive hive) const {
  return prefix_ + (hive == Hive::kLocalMachine ? "/system.reg" : "/user.reg");
}

WineRegistry FileRegistryStore::Load(Hive hive) const {
  std::string path = HivePath(hive);
  std::optional<std::string> bytes = ReadWhole(path, path);
  if (!bytes) return WineRegistry(KindOf(hive));
  return WineRegistry::Parse(*bytes, KindOf(hive), path);
}

void FileRegistryStore::Modify(Hive hive, const std::function<bool(WineRegistry&)>& change) {
  RegistryLock lock(prefix_);
  WineRegistry registry = Load(hive);
  if (change(registry)) ReplaceHive(HivePath(hive), registry.Serialize());
}

std::optional<std::string> FileRegistryStore::Read(Hive hive, std::string_view key,
                                                   std::string_view name) {
  return Load(hive).ReadText(key, name);
}

void FileRegistryStore::Write(Hive hive, std::string_view key, std::string_view name,
                              std::string_view value) {
  auto now = clock_.Now();
  Modify(hive, [&](WineRegistry& registry) { return registry.SetString(key, name, value, now); });
}

void FileRegistryStore::DeleteKey(Hive hive, std::string_view key) {
  auto now = clock_.Now();
  Modify(hive, [&](WineRegistry& registry) { return registry.DeleteKey(key, now); });
}

}  // namespace kav
