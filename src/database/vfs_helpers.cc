/*
 * Gives SQLite a VFS whose calls go on to the root VFS kept in pAppData, and wraps the POSIX calls
 * for record locks, nameless temporary files and reads and writes at an offset. VfsOverRoot fills
 * a method table with the forwarders below, and each of them finds its target again through
 * RootOf. The lock and file functions keep no state of their own: they work on the descriptor
 * passed in and report failure by their return value.
 */
#include "database/vfs_helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kav::sqlite {
namespace {

// Each forwarder passes the root, not the wrapper, as first argument: the root's methods expect
// their own object, and the wrapper's pAppData holds something else.
sqlite3_vfs* Root(sqlite3_vfs* vfs) { return RootOf(vfs); }

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Root(vfs)->xAccess(Root(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Root(vfs)->xFullPathname(Root(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Root(vfs)->xDlOpen(Root(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { Root(vfs)->xDlError(Root(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Root(vfs)->xDlSym(Root(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Root(vfs)->xDlClose(Root(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return Root(vfs)->xRandomness(Root(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) { return Root(vfs)->xSleep(Root(vfs), microseconds); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Root(vfs)->xCurrentTime(Root(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Root(vfs)->xGetLastError(Root(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Root(vfs)->xCurrentTimeInt64(Root(vfs), out);
}

}  // namespace

// Without waiting, a conflicting lock fails at once. Such locks belong to the process, so closing
// any descriptor of the same file drops them.
bool LockRange(int fd, short type, off_t start, off_t length, bool wait_for_it) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  while (::fcntl(fd, wait_for_it ? F_SETLKW : F_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool TakeSharedLock(int fd) {
  if (!LockRange(fd, F_RDLCK, kPendingByte, 1)) return false;
  const bool shared = LockRange(fd, F_RDLCK, kSharedFirst, kSharedSize);
  // The pending byte is given back whether or not the shared range was locked; on success only the
  // shared range stays held.
  LockRange(fd, F_UNLCK, kPendingByte, 1);
  return shared;
}

// F_GETLK takes no lock. Asking for a write lock makes a read or write lock of another process
// count; the caller's own locks don't show.
bool ReservedHeld(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kReservedByte;
  lock.l_len = 1;
  return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

sqlite3_vfs VfsOverRoot(sqlite3_vfs* root, const char* name, int file_size) {
  sqlite3_vfs vfs{};
  // Version 2 at most: the system-call overrides of version 3 stay the default VFS's own.
  vfs.iVersion = root->iVersion < 2 ? root->iVersion : 2;
  // SQLite allocates this many bytes for each file before it calls xOpen.
  vfs.szOsFile = file_size;
  vfs.mxPathname = root->mxPathname;
  // Only the pointer is kept, so the name must outlive the VFS, as must the root.
  vfs.zName = name;
  vfs.pAppData = root;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = GetLastError;
  if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  return vfs;
}

int PrivateFile() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  for (const std::string& base : {folder, std::string("/tmp")}) {
    int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = base + "/kav-overlay-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // Used where O_TMPFILE fails: the name is removed at once, and the open descriptor alone keeps
    // the data.
    if (fd >= 0) {
      ::unlink(name.c_str());
      return fd;
    }
  }
  return -1;
}

bool ReadAt(int fd, char* out, int64_t n, int64_t at, int64_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r = ::pread(fd, out + *got, static_cast<size_t>(n - *got), at + *got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    // End of file is no error: asked for 4096 bytes with 1000 left, it gives true and a count of
    // 1000.
    if (r == 0) break;
    *got += r;
  }
  return true;
}

// A short write continues where it stopped; on false, some bytes may already be written.
bool WriteAt(int fd, const char* in, int64_t n, int64_t at) {
  for (int64_t done = 0; done < n;) {
    const ssize_t w = ::pwrite(fd, in + done, static_cast<size_t>(n - done), at + done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    done += w;
  }
  return true;
}

}  // namespace kav::sqlite
