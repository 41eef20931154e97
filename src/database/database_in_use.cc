#include "database/database_in_use.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kav {
namespace {

// Where SQLite's unix VFS locks: the database's pending, reserved and shared bytes, and the
// shared-memory index's eight log locks and the byte every open connection holds.
constexpr off_t kDatabaseLocks = 0x40000000;
constexpr off_t kDatabaseLockBytes = 2 + 510;
constexpr off_t kShmLocks = 120;
constexpr off_t kShmLockBytes = 8 + 1;

// Whether another process holds a lock on `length` bytes of `path` from `start`.
bool Locked(const std::string& path, off_t start, off_t length) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  // (Closing lets go of this process's own locks on the file: it holds none on a target.)
  ::close(fd);
  return locked;
}

}  // namespace

bool DatabaseInUse(const std::string& database) {
  return Locked(database, kDatabaseLocks, kDatabaseLockBytes) ||
         Locked(database + "-shm", kShmLocks, kShmLockBytes);
}

bool TargetDatabaseInUse(FileSystem& fs, std::string_view database) {
  std::string host;
  try {
    host = fs.ToHostPath(database);
  } catch (const std::exception&) {
    return false;
  }
  return DatabaseInUse(host);
}

}  // namespace kav
