// An SQLite VFS for a dry run: the project file is read from its origin (a file the dry run may
// not write, the single project's database) and every page written lands in memory, which so
// holds only the pages the changes touch. The origin is read under a shared lock taken as SQLite
// takes it (held while the connection reads or writes, that is for its whole transaction), so
// that no writer of another process changes it meanwhile; reserved and exclusive locks exist
// only in memory. Journals and logs of the origin are never opened, written or removed: the
// connection keeps its rollback journal in memory (journal_mode MEMORY, temp_store MEMORY, set
// by the engine), and an origin with a hot journal reads as busy.
#pragma once

namespace kav {

// The VFS's name for sqlite3_open_v2 (registered on first use, not as the default); its files
// tick the pump of the TickScope open on the thread, as the ticking VFS's do.
const char* OverlayVfsName();

}  // namespace kav
