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

namespace kav {
namespace {

constexpr const char* kLockName = "/.registry.lock";
constexpr std::string_view kTempInfix = ".writing-";
constexpr mode_t kNewFileMode = 0644;

HiveKind KindOf(Hive hive) {
  return hive == Hive::kLocalMachine ? HiveKind::kMachine : HiveKind::kUser;
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error a deferred write may only show here.
  int Close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// The whole file; nullopt when it does not exist.
std::optional<std::string> ReadWhole(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    RaiseFromErrno(errno, path);
  }
  Descriptor file(fd);
  std::string bytes;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseFromErrno(errno, path);
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

void WriteAll(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseFromErrno(errno, what);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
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
  std::string leftover = target.substr(target.rfind('/') + 1) + std::string(kTempInfix);
  DIR* dir = ::opendir(FolderOf(target).c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).substr(0, leftover.size()) == leftover) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// Replaces `path` by `bytes`: a temporary file beside it ("system.reg.writing-XXXXXX"), synced,
// renamed over it, and the folder synced so the rename itself survives a crash. A file reached
// through a symbolic link is replaced where it lies, keeping its permissions. On failure the old
// file stays as it was and the temporary one is removed. Call it under the lock.
void ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string target = Resolved(path);
  RemoveLeftovers(target);
  mode_t mode = kNewFileMode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string temp = target + std::string(kTempInfix) + "XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) RaiseFromErrno(errno, path);
  Descriptor file(fd);
  try {
    if (::fchmod(fd, mode) != 0) RaiseFromErrno(errno, path);
    WriteAll(fd, bytes, path);
    if (::fsync(fd) != 0) RaiseFromErrno(errno, path);
    if (file.Close() != 0) RaiseFromErrno(errno, path);
    if (::rename(temp.c_str(), target.c_str()) != 0) RaiseFromErrno(errno, path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  Descriptor dir(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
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
  std::optional<std::string> bytes = ReadWhole(path);
  if (!bytes) return WineRegistry(KindOf(hive));
  return WineRegistry::Parse(*bytes, KindOf(hive), path);
}

void FileRegistryStore::Modify(Hive hive, const std::function<bool(WineRegistry&)>& change) {
  RegistryLock lock(prefix_);
  WineRegistry registry = Load(hive);
  if (change(registry)) ReplaceFile(HivePath(hive), registry.Serialize());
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
