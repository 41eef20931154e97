// Pieces that the engine's VFS layers and its copy share: SQLite's lock bytes taken on a file as
// SQLite takes them, and a VFS that hands everything but its files on to the default one.
// Internal to the engine.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>

namespace kav::sqlite {

// The lock bytes of SQLite's file format: a reader holds a read lock on the shared range; a
// process that writes the file or rolls a journal back holds a write lock over all of it; the
// reserved byte marks a writer still preparing its transaction (its journal is no hot one).
inline constexpr off_t kPendingByte = 0x40000000;
inline constexpr off_t kReservedByte = kPendingByte + 1;
inline constexpr off_t kSharedFirst = kPendingByte + 2;
inline constexpr off_t kSharedSize = 510;

// A POSIX record lock (F_RDLCK, F_WRLCK or F_UNLCK) on `length` bytes from `start`; false when
// another process holds a conflicting one (or, with `wait_for_it`, on an error).
bool LockRange(int fd, short type, off_t start, off_t length, bool wait_for_it = false);
// A reader's shared lock, taken as SQLite takes it: the pending byte keeps a writer from
// starting meanwhile. False when a writer holds the file.
bool TakeSharedLock(int fd);
// True when some process holds the reserved byte: a writer is preparing a transaction.
bool ReservedHeld(int fd);

// An unnamed file of the system's temporary folder, gone when closed: where a dry run keeps the
// pages it changed and its connection's journal, and where a long value list lies. -1 when none
// can be made.
int PrivateFile();
// Reads up to `n` bytes at `at` (fewer at the end of the file: `got` tells how many); writes all
// `n`. False on an error.
bool ReadAt(int fd, char* out, int64_t n, int64_t at, int64_t* got);
bool WriteAt(int fd, const char* in, int64_t n, int64_t at);

// A VFS named `name` whose files are `file_size` bytes, with every call but xOpen and xDelete
// handed to `root` (which it keeps as pAppData); the caller sets those two, and may replace more.
sqlite3_vfs VfsOverRoot(sqlite3_vfs* root, const char* name, int file_size);
// The default VFS that `vfs` (made by VfsOverRoot) hands its calls to.
inline sqlite3_vfs* RootOf(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

}  // namespace kav::sqlite
