/*
 * Puts a layer over SQLite's default VFS: reads and writes first tick the pump in current_pump,
 * and truncations, syncs and deletions go through its Wait. Open gives SQLite a method table of
 * the functions here, which pass their calls on to the default VFS's file stored right behind.
 * Locks, shared memory and mapping pass through without a tick. TickScope sets and restores
 * current_pump, and with none set the calls go straight to the default VFS.
 */
#include "database/ticking_vfs.h"

#include <sqlite3.h>

#include <utility>

#include "database/vfs_helpers.h"

namespace kav {
namespace {

// Per thread, so work that Wait runs on another thread finds no pump there and ticks nothing.
thread_local BusyPump* current_pump = nullptr;

void Tick() {
  if (current_pump != nullptr) current_pump->Tick();
}

using sqlite::RootOf;
sqlite3_vfs* Root(sqlite3_vfs* vfs) { return RootOf(vfs); }

// A file of this VFS: the default VFS's file follows it in the same allocation.
struct File {
  // Has to stay the first member: SQLite holds a sqlite3_file pointer to this, and Real casts it
  // back to File.
  sqlite3_file base;
};

sqlite3_file* Real(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(&reinterpret_cast<File*>(file)[1]);
}
const sqlite3_io_methods& RealMethods(sqlite3_file* file) { return *Real(file)->pMethods; }

int Close(sqlite3_file* f) { return RealMethods(f).xClose(Real(f)); }
int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  Tick();
  return RealMethods(f).xRead(Real(f), data, amount, offset);
}
int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  Tick();
  return RealMethods(f).xWrite(Real(f), data, amount, offset);
}
// Syncs, truncations and deletions wait for the disk, as long as a busy machine makes them: on a
// thread of their own while this one ticks. Nothing else uses the file meanwhile, since its
// connection is inside this call.
template <typename Work>
int Waiting(Work&& work) {
  // The work captures its caller's locals by reference and its result code is returned here, so
  // Wait has to finish it before returning.
  return current_pump != nullptr ? current_pump->Wait(std::forward<Work>(work)) : work();
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  return Waiting([&] { return RealMethods(f).xTruncate(Real(f), size); });
}
int Sync(sqlite3_file* f, int flags) {
  return Waiting([&] { return RealMethods(f).xSync(Real(f), flags); });
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return RealMethods(f).xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) { return RealMethods(f).xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return RealMethods(f).xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return RealMethods(f).xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return RealMethods(f).xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return RealMethods(f).xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return RealMethods(f).xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return RealMethods(f).xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return RealMethods(f).xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { RealMethods(f).xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int delete_flag) {
  return RealMethods(f).xShmUnmap(Real(f), delete_flag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return RealMethods(f).xFetch(Real(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return RealMethods(f).xUnfetch(Real(f), offset, page);
}

// Methods of the same version as the default file's: calls the default file lacks are never
// offered.
sqlite3_io_methods MethodsOfVersion(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Unlock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  // Pointers above the version stay null from the initialiser; version 2, for example, gets the
  // shared memory methods but no xFetch.
  if (version >= 2) {
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
  }
  if (version >= 3) {
    m.xFetch = Fetch;
    m.xUnfetch = Unfetch;
  }
  return m;
}

// Indexed by version minus one. Static, because each open file keeps a pointer into it.
const sqlite3_io_methods kMethods[] = {MethodsOfVersion(1), MethodsOfVersion(2),
                                       MethodsOfVersion(3)};

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_file* real = Real(file);
  const int rc = Root(vfs)->xOpen(Root(vfs), name, real, flags, out_flags);
  // Without methods of its own the file is not open, and neither is this one.
  if (real->pMethods == nullptr) {
    file->pMethods = nullptr;
    return rc;
  }
  // Clamped to the tables there are: version 0 uses the first, version 4 the third. This runs even
  // when rc is an error, since SQLite calls xClose on a file whose methods are set.
  const int version = real->pMethods->iVersion < 1 ? 1 : real->pMethods->iVersion;
  file->pMethods = &kMethods[(version > 3 ? 3 : version) - 1];
  return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return Waiting([&] { return Root(vfs)->xDelete(Root(vfs), name, sync_dir); });
}
sqlite3_vfs* Register() {
  sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
  if (root == nullptr) return nullptr;
  // Static because SQLite keeps the pointer once registered. The size covers both files in one
  // allocation: if File took 8 bytes and the default's 120, SQLite would allocate 128 and Real
  // would point at byte 8.
  static sqlite3_vfs vfs =
      sqlite::VfsOverRoot(root, "kav-ticking", static_cast<int>(sizeof(File)) + root->szOsFile);
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? &vfs : nullptr;
}

}  // namespace

const char* TickingVfsName() {
  // Runs once, so a failed registration is remembered too and later calls return nullptr without
  // another try.
  static sqlite3_vfs* vfs = Register();
  return vfs != nullptr ? vfs->zName : nullptr;
}

void TickCurrentPump() { Tick(); }

TickScope::TickScope(BusyPump* pump) : outer_(current_pump) { current_pump = pump; }
// Restores the outer pump, which is right only if scopes end in reverse order on the thread that
// opened them.
TickScope::~TickScope() { current_pump = outer_; }

}  // namespace kav
