// Whether Wine runs for a prefix. While a wineserver runs, it holds the prefix's registry in
// memory and writes it over system.reg and user.reg when it saves (about every 25 s, and when it
// ends): a hive file written meanwhile is lost, and one read may lack what Wine has not saved.
//
// A wineserver keeps its lock file and socket in a server folder named after the device and inode
// of the prefix folder ("server-<dev>-<ino>", in hex). Wine keeps that folder in
// /tmp/.wine-<uid>/; Debian's Wine keeps it in a private folder under $TMPDIR (else /tmp) whose
// name it writes into <prefix>/wineserver. A server runs while it holds a write lock on the lock
// file; where that file cannot be opened, a socket that accepts a connection counts instead.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kav {

struct RunningWineServer {
  std::string folder;  // the server folder
  long pid = 0;        // the server's process, 0 when only its socket answered
};

// Where to look for server folders: the temporary folders ($TMPDIR, then /tmp; the first
// holds Debian's folder when it is set) and the user whose folder /tmp/.wine-<uid> is.
struct WineServerPlaces {
  std::vector<std::string> temp_folders;
  uid_t uid = 0;
};

// The places of this process: $TMPDIR when set, /tmp, and the real user id.
WineServerPlaces CurrentWineServerPlaces();

// The wineserver that runs for the prefix folder `prefix`, or nullopt when none does (or the
// folder does not exist). Never creates, changes or removes anything.
std::optional<RunningWineServer> FindRunningWineServer(const std::string& prefix,
                                                       const WineServerPlaces& places);

}  // namespace kav
