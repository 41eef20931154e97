#include "database/overlay_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "database/ticking_vfs.h"
#include "database/vfs_helpers.h"

namespace kav {
namespace {

using sqlite::kSharedFirst;
using sqlite::kSharedSize;
using sqlite::LockRange;

sqlite3_vfs* Root(sqlite3_vfs* vfs) { return sqlite::RootOf(vfs); }

// The state of one open main file: the origin's descriptor and the blocks written so far.
struct Overlay {
  std::string origin;
  int fd = -1;
  int64_t block = 4096;  // the database's page size: SQLite writes whole pages
  int64_t size = 0;      // the file's size as the connection sees it
  int level = SQLITE_LOCK_NONE;
  std::unordered_map<int64_t, std::unique_ptr<char[]>> blocks;

  // Block `index` for writing, filled from the origin on first use.
  char* Writable(int64_t index) {
    std::unique_ptr<char[]>& slot = blocks[index];
    if (!slot) {
      slot.reset(new char[static_cast<size_t>(block)]);
      std::memset(slot.get(), 0, static_cast<size_t>(block));
      ssize_t n;
      do {
        n = ::pread(fd, slot.get(), static_cast<size_t>(block), index * block);
      } while (n < 0 && errno == EINTR);
    }
    return slot.get();
  }
};

// A file of this VFS: the main file alone.
struct File {
  sqlite3_file base;
  Overlay* overlay;
};

Overlay& Of(sqlite3_file* f) { return *reinterpret_cast<File*>(f)->overlay; }

int Close(sqlite3_file* f) {
  Overlay* o = reinterpret_cast<File*>(f)->overlay;
  if (o->fd >= 0) ::close(o->fd);
  delete o;
  return SQLITE_OK;
}

int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  TickCurrentPump();
  Overlay& o = Of(f);
  auto* out = static_cast<char*>(data);
  int64_t at = offset;
  const int64_t end = offset + amount;
  const int64_t available = std::min(end, o.size);
  while (at < available) {
    const int64_t index = at / o.block;
    const int64_t within = at - index * o.block;
    const int64_t n = std::min(available - at, o.block - within);
    auto it = o.blocks.find(index);
    if (it != o.blocks.end()) {
      std::memcpy(out + (at - offset), it->second.get() + within, static_cast<size_t>(n));
    } else {
      ssize_t got;
      do {
        got = ::pread(o.fd, out + (at - offset), static_cast<size_t>(n), at);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return SQLITE_IOERR_READ;
      if (got < n) std::memset(out + (at - offset) + got, 0, static_cast<size_t>(n - got));
    }
    at += n;
  }
  if (available < end) {
    const int64_t from = std::max<int64_t>(available, offset);
    std::memset(out + (from - offset), 0, static_cast<size_t>(end - from));
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  TickCurrentPump();
  Overlay& o = Of(f);
  const auto* in = static_cast<const char*>(data);
  try {
    for (int64_t at = offset; at < offset + amount;) {
      const int64_t index = at / o.block;
      const int64_t within = at - index * o.block;
      const int64_t n = std::min<int64_t>(offset + amount - at, o.block - within);
      std::memcpy(o.Writable(index) + within, in + (at - offset), static_cast<size_t>(n));
      at += n;
    }
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  o.size = std::max<int64_t>(o.size, offset + amount);
  return SQLITE_OK;
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  Overlay& o = Of(f);
  o.size = size;
  const int64_t keep = (size + o.block - 1) / o.block;
  for (auto it = o.blocks.begin(); it != o.blocks.end();) {
    it = it->first >= keep ? o.blocks.erase(it) : std::next(it);
  }
  // The part of the last block beyond the end reads as zeros if the file grows again.
  if (size % o.block != 0) {
    char* last = o.Writable(size / o.block);
    std::memset(last + size % o.block, 0, static_cast<size_t>(o.block - size % o.block));
  }
  return SQLITE_OK;
}

int Sync(sqlite3_file*, int) { return SQLITE_OK; }

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  *size = Of(f).size;
  return SQLITE_OK;
}

int Lock(sqlite3_file* f, int level) {
  Overlay& o = Of(f);
  if (level <= o.level) return SQLITE_OK;
  if (o.level == SQLITE_LOCK_NONE) {
    if (!sqlite::TakeSharedLock(o.fd)) return SQLITE_BUSY;
    // A hot journal beside the origin would have to be rolled back into it first: busy until
    // its writer's successor has done so.
    struct stat journal {};
    if (::stat((o.origin + "-journal").c_str(), &journal) == 0 && journal.st_size > 0 &&
        !sqlite::ReservedHeld(o.fd)) {
      LockRange(o.fd, F_UNLCK, kSharedFirst, kSharedSize);
      return SQLITE_BUSY;
    }
    // Before any change, the origin's size as it is now (a writer may have committed between
    // two transactions of the connection).
    if (o.blocks.empty()) {
      struct stat st {};
      if (::fstat(o.fd, &st) != 0) return SQLITE_IOERR_FSTAT;
      o.size = st.st_size;
    }
  }
  o.level = level;
  return SQLITE_OK;
}

int Unlock(sqlite3_file* f, int level) {
  Overlay& o = Of(f);
  if (level >= o.level) return SQLITE_OK;
  if (level == SQLITE_LOCK_NONE) LockRange(o.fd, F_UNLCK, kSharedFirst, kSharedSize);
  o.level = level;
  return SQLITE_OK;
}

int CheckReservedLock(sqlite3_file* f, int* out) {
  *out = Of(f).level >= SQLITE_LOCK_RESERVED;
  return SQLITE_OK;
}

int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return 4096; }
int DeviceCharacteristics(sqlite3_file*) { return 0; }

// Version 1: no shared memory (a log is never read through this VFS) and no memory mapping.
const sqlite3_io_methods kOverlayMethods = {.iVersion = 1,
                                            .xClose = Close,
                                            .xRead = Read,
                                            .xWrite = Write,
                                            .xTruncate = Truncate,
                                            .xSync = Sync,
                                            .xFileSize = FileSize,
                                            .xLock = Lock,
                                            .xUnlock = Unlock,
                                            .xCheckReservedLock = CheckReservedLock,
                                            .xFileControl = FileControl,
                                            .xSectorSize = SectorSize,
                                            .xDeviceCharacteristics = DeviceCharacteristics,
                                            .xShmMap = nullptr,
                                            .xShmLock = nullptr,
                                            .xShmBarrier = nullptr,
                                            .xShmUnmap = nullptr,
                                            .xFetch = nullptr,
                                            .xUnfetch = nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* mine = reinterpret_cast<File*>(file);
  mine->overlay = nullptr;
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) {
    // Journals, logs and temporaries stay in memory (journal_mode and temp_store MEMORY): no
    // other file is ever opened, the origin's journal and log least of all.
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  auto overlay = std::make_unique<Overlay>();
  overlay->origin = name != nullptr ? name : "";
  overlay->fd = ::open(overlay->origin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (overlay->fd < 0) {
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  struct stat st {};
  if (::fstat(overlay->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(overlay->fd);
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  overlay->size = st.st_size;
  unsigned char header[2] = {0, 0};
  if (::pread(overlay->fd, header, 2, 16) == 2) {
    const int64_t page = header[0] << 8 | header[1];
    if (page == 1) overlay->block = 65536;
    if (page >= 512 && page <= 32768 && (page & (page - 1)) == 0) overlay->block = page;
  }
  mine->overlay = overlay.release();
  file->pMethods = &kOverlayMethods;
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
}

// Nothing of the origin is ever removed.
int Delete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }
// No journal or log of the origin is seen (see Open and Lock).
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  const std::string_view n = name;
  if (n.ends_with("-journal") || n.ends_with("-wal") || n.ends_with("-shm")) {
    *out = 0;
    return SQLITE_OK;
  }
  return Root(vfs)->xAccess(Root(vfs), name, flags, out);
}

sqlite3_vfs* Register() {
  sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
  if (root == nullptr) return nullptr;
  static sqlite3_vfs vfs = sqlite::VfsOverRoot(root, "kav-overlay", static_cast<int>(sizeof(File)));
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? &vfs : nullptr;
}

}  // namespace

const char* OverlayVfsName() {
  static sqlite3_vfs* vfs = Register();
  return vfs != nullptr ? vfs->zName : nullptr;
}

}  // namespace kav
