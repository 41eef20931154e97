#include "database/overlay_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/ticking_vfs.h"
#include "database/vfs_helpers.h"

namespace kav {
namespace {

using sqlite::kSharedFirst;
using sqlite::kSharedSize;
using sqlite::LockRange;
using sqlite::PrivateFile;
using sqlite::ReadAt;
using sqlite::WriteAt;

sqlite3_vfs* Root(sqlite3_vfs* vfs) { return sqlite::RootOf(vfs); }

// Where each written block of the main file lies in the spill file: 1 + its slot there, 0 for
// a block never written, in chunks of consecutive blocks made when one of them is first written.
// A change touching most of a large file costs 4 bytes a block; a few scattered blocks cost a
// chunk each, and the chunks' directory 8 bytes per chunk up to the last one written.
class BlockSlots {
 public:
  bool empty() const { return written_ == 0; }

  // The block's slot in the spill file, if it was written.
  std::optional<int64_t> Find(int64_t index) const {
    const size_t c = static_cast<size_t>(index / kChunk);
    if (c >= chunks_.size() || !chunks_[c]) return std::nullopt;
    const uint32_t slot = (*chunks_[c])[static_cast<size_t>(index % kChunk)];
    if (slot == 0) return std::nullopt;
    return int64_t{slot} - 1;
  }

  // Records an unwritten block as written to `slot`; false when slots run out.
  bool Add(int64_t index, int64_t slot) {
    if (slot >= int64_t{UINT32_MAX}) return false;
    const size_t c = static_cast<size_t>(index / kChunk);
    if (c >= chunks_.size()) chunks_.resize(c + 1);
    if (!chunks_[c]) chunks_[c] = std::make_unique<Chunk>();
    (*chunks_[c])[static_cast<size_t>(index % kChunk)] = static_cast<uint32_t>(slot + 1);
    ++written_;
    return true;
  }

  // Forgets the blocks from `keep` on.
  void Truncate(int64_t keep) {
    for (size_t c = static_cast<size_t>(keep / kChunk); c < chunks_.size(); ++c) {
      if (!chunks_[c]) continue;
      const int64_t first = static_cast<int64_t>(c) * kChunk;
      for (int64_t i = std::max<int64_t>(keep - first, 0); i < kChunk; ++i) {
        uint32_t& slot = (*chunks_[c])[static_cast<size_t>(i)];
        if (slot != 0) --written_;
        slot = 0;
      }
    }
  }

 private:
  static constexpr int64_t kChunk = 1024;
  using Chunk = std::array<uint32_t, kChunk>;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  size_t written_ = 0;
};

// The state of one open main file: the origin's descriptor, and where each block written so far
// lies in the private spill file (memory holds only that index, a few bytes a page).
struct Overlay {
  std::string origin;
  int fd = -1;
  int spill = -1;
  int64_t block = 4096;  // the database's page size: SQLite writes whole pages
  int64_t size = 0;      // the file's size as the connection sees it
  int64_t spilled = 0;   // blocks in the spill file
  int level = SQLITE_LOCK_NONE;
  BlockSlots blocks;

  ~Overlay() {
    if (fd >= 0) ::close(fd);
    if (spill >= 0) ::close(spill);
  }

  // Reads `n` bytes at `within` of block `index` (n + within <= block) into `out`: from the
  // spill file for a written block, else from the origin, zeros past its end.
  bool ReadBlock(int64_t index, int64_t within, int64_t n, char* out) const {
    const std::optional<int64_t> slot = blocks.Find(index);
    int64_t got = 0;
    const bool ok = slot ? ReadAt(spill, out, n, *slot * block + within, &got)
                         : ReadAt(fd, out, n, index * block + within, &got);
    if (ok && got < n) std::memset(out + got, 0, static_cast<size_t>(n - got));
    return ok;
  }

  // Writes `n` bytes at `within` of block `index`; a block written in part first takes the
  // rest of its bytes from where it is read now.
  bool WriteBlock(int64_t index, int64_t within, int64_t n, const char* in) {
    const std::optional<int64_t> slot = blocks.Find(index);
    if (!slot) {
      const int64_t offset = spilled * block;
      if (n < block) {
        std::string whole(static_cast<size_t>(block), '\0');
        if (!ReadBlock(index, 0, block, whole.data())) return false;
        std::memcpy(whole.data() + within, in, static_cast<size_t>(n));
        if (!WriteAt(spill, whole.data(), block, offset)) return false;
      } else if (!WriteAt(spill, in, n, offset)) {
        return false;
      }
      if (!blocks.Add(index, spilled)) return false;
      ++spilled;
      return true;
    }
    return WriteAt(spill, in, n, *slot * block + within);
  }
};

// A file of this VFS: the main file (an Overlay), or a private file of the connection's own (its
// journal, a temporary), which lies nowhere near the origin.
struct File {
  sqlite3_file base;
  Overlay* overlay;
  int private_fd;
};

Overlay& Of(sqlite3_file* f) { return *reinterpret_cast<File*>(f)->overlay; }

int Close(sqlite3_file* f) {
  delete reinterpret_cast<File*>(f)->overlay;
  return SQLITE_OK;
}

int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  TickCurrentPump();
  Overlay& o = Of(f);
  auto* out = static_cast<char*>(data);
  const int64_t end = offset + amount;
  const int64_t available = std::min<int64_t>(end, o.size);
  for (int64_t at = offset; at < available;) {
    const int64_t index = at / o.block;
    const int64_t within = at - index * o.block;
    const int64_t n = std::min<int64_t>(available - at, o.block - within);
    if (!o.ReadBlock(index, within, n, out + (at - offset))) return SQLITE_IOERR_READ;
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
  for (int64_t at = offset; at < offset + amount;) {
    const int64_t index = at / o.block;
    const int64_t within = at - index * o.block;
    const int64_t n = std::min<int64_t>(offset + amount - at, o.block - within);
    if (!o.WriteBlock(index, within, n, in + (at - offset))) return SQLITE_IOERR_WRITE;
    at += n;
  }
  o.size = std::max<int64_t>(o.size, offset + amount);
  return SQLITE_OK;
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  Overlay& o = Of(f);
  // The part of the last block beyond the end reads as zeros if the file grows again.
  if (size % o.block != 0 && size < o.size) {
    const int64_t within = size % o.block;
    const std::string zeros(static_cast<size_t>(o.block - within), '\0');
    if (!o.WriteBlock(size / o.block, within, o.block - within, zeros.data())) {
      return SQLITE_IOERR_TRUNCATE;
    }
  }
  o.size = size;
  o.blocks.Truncate((size + o.block - 1) / o.block);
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

// The connection's private files: plain reads and writes on an unnamed file.
int PrivateFd(sqlite3_file* f) { return reinterpret_cast<File*>(f)->private_fd; }
int PrivateClose(sqlite3_file* f) {
  ::close(PrivateFd(f));
  return SQLITE_OK;
}
int PrivateRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  auto* out = static_cast<char*>(data);
  int64_t got = 0;
  if (!ReadAt(PrivateFd(f), out, amount, offset, &got)) return SQLITE_IOERR_READ;
  if (got == amount) return SQLITE_OK;
  std::memset(out + got, 0, static_cast<size_t>(amount - got));
  return SQLITE_IOERR_SHORT_READ;
}
int PrivateWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  TickCurrentPump();
  return WriteAt(PrivateFd(f), static_cast<const char*>(data), amount, offset) ? SQLITE_OK
                                                                               : SQLITE_IOERR_WRITE;
}
int PrivateTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return ::ftruncate(PrivateFd(f), size) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}
int PrivateFileSize(sqlite3_file* f, sqlite3_int64* size) {
  struct stat st {};
  if (::fstat(PrivateFd(f), &st) != 0) return SQLITE_IOERR_FSTAT;
  *size = st.st_size;
  return SQLITE_OK;
}
int PrivateLock(sqlite3_file*, int) { return SQLITE_OK; }
int PrivateCheckReservedLock(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}

// Version 1: no shared memory (a log is never read through this VFS) and no memory mapping.
constexpr sqlite3_io_methods MethodsOfVersion1(
    int (*close)(sqlite3_file*), int (*read)(sqlite3_file*, void*, int, sqlite3_int64),
    int (*write)(sqlite3_file*, const void*, int, sqlite3_int64),
    int (*truncate)(sqlite3_file*, sqlite3_int64), int (*size)(sqlite3_file*, sqlite3_int64*),
    int (*lock)(sqlite3_file*, int), int (*unlock)(sqlite3_file*, int),
    int (*reserved)(sqlite3_file*, int*)) {
  sqlite3_io_methods m{};
  m.iVersion = 1;
  m.xClose = close;
  m.xRead = read;
  m.xWrite = write;
  m.xTruncate = truncate;
  m.xSync = Sync;
  m.xFileSize = size;
  m.xLock = lock;
  m.xUnlock = unlock;
  m.xCheckReservedLock = reserved;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  return m;
}

const sqlite3_io_methods kOverlayMethods =
    MethodsOfVersion1(Close, Read, Write, Truncate, FileSize, Lock, Unlock, CheckReservedLock);
const sqlite3_io_methods kPrivateMethods =
    MethodsOfVersion1(PrivateClose, PrivateRead, PrivateWrite, PrivateTruncate, PrivateFileSize,
                      PrivateLock, PrivateLock, PrivateCheckReservedLock);

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* mine = reinterpret_cast<File*>(file);
  mine->overlay = nullptr;
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) {
    // The connection's journal and temporaries are its own unnamed files, whatever name SQLite
    // gives them: the origin's journal and log are never opened. A log is never asked for (the
    // origin is in rollback mode, and the methods offer no shared memory).
    mine->private_fd = (flags & SQLITE_OPEN_WAL) != 0 ? -1 : PrivateFile();
    if (mine->private_fd < 0) {
      file->pMethods = nullptr;
      return SQLITE_CANTOPEN;
    }
    file->pMethods = &kPrivateMethods;
    if (out_flags != nullptr) *out_flags = flags;
    return SQLITE_OK;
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
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  overlay->size = st.st_size;
  overlay->spill = PrivateFile();
  if (overlay->spill < 0) {
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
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
