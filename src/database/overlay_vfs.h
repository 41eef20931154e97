// An SQLite VFS for a dry run: the project file is read from its origin (a file the dry run may
// not write, the single project's database) and every page written lands in an unnamed private
// file of the system's temporary folder, gone when the connection closes; memory holds only where
// each changed page lies, so both follow the size of the changes, not of the project. The origin
// is read under a shared lock taken as SQLite takes it (held while the connection reads or
// writes, that is for its whole transaction), so that no writer of another process changes it
// meanwhile; reserved and exclusive locks exist only for the connection. Journals and logs of the
// origin are never opened, written or removed: the connection's own journal and temporaries are
// unnamed private files too, and an origin with a hot journal beside it reads as busy.
#pragma once

namespace kav {

// The VFS's name for sqlite3_open_v2 (registered on first use, not as the default); its files
// tick the pump of the TickScope open on the thread, as the ticking VFS's do.
const char* OverlayVfsName();

}  // namespace kav
