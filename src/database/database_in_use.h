// Whether another process has a project database open, told by the locks SQLite takes: a
// connection in a transaction holds a lock on the database file's lock bytes, and in the log
// (WAL) mode every open connection holds a read lock on the shared-memory index ("-shm") for as
// long as it is open. A connection of the rollback-journal mode between transactions holds no
// lock and is not seen.
#pragma once

#include <string>
#include <string_view>

#include "files/file_system.h"

namespace kav {

// True when a process other than this one holds one of SQLite's locks on the database at the
// host path `database`, or on its "-shm" file. A missing file is not in use. Only reads locks.
bool DatabaseInUse(const std::string& database);
// The same for the Windows path `database` of `fs`; false where it has no host file.
bool TargetDatabaseInUse(FileSystem& fs, std::string_view database);

}  // namespace kav
