// Whether Wine runs for a prefix. While a wineserver runs, it holds the prefix's registry in
// memory and writes it over system.reg and user.reg when it saves (about every 25 s, and when it
// ends): a hive file written meanwhile is lost, and one read may lack what Wine has not saved.
//
// A wineserver keeps its lock file and socket in a server folder named after the device and inode
// of the prefix folder ("server-<dev>-<ino>", in hex). Wine keeps that folder in
// /tmp/.wine-<uid>/; Debian's Wine keeps it in a private folder under $TMPDIR (else /tmp) whose
// name it writes into <prefix>/wineserver. A server runs while it holds a write lock on the lock
// file; where that file cannot be opened, a socket that accepts a connection counts instead.
// A wineserver started with another TMPDIR keeps its folder elsewhere; it is found through /proc,
// where a wineserver's working folder is its server folder.
#pragma once

#include <signal.h>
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

// "server-<dev>-<ino>" (hex) of the prefix folder, as Wine names its server folder; nullopt
// when the folder does not exist.
std::optional<std::string> ServerFolderNameOf(const std::string& prefix);

// A wineserver process of the prefix, whatever its TMPDIR.
struct WineServerProcess {
  long pid = 0;
  std::string folder;            // its working folder, the server folder
  unsigned long long start = 0;  // when it started, in clock ticks since boot
};

// What the processes tell of the prefix's wineservers.
struct WineServerScan {
  std::vector<WineServerProcess> servers;
  // Set when it cannot be told whether one runs: /proc cannot be listed, or a wineserver's
  // working folder cannot be read (another user's process). Says what could not be read.
  std::string undecided;
};

// The wineserver processes (the program they run is named "wineserver..."; their own name when
// the program may not be looked at) under `proc` (the mount of /proc) whose working folder is
// named as the prefix's server folder. Only reads.
WineServerScan ScanWineServerProcesses(const std::string& prefix,
                                       const std::string& proc = "/proc");

// Now, in the clock ticks since boot that /proc counts a process's start in.
unsigned long long BootTicksNow();

// Whether Wine runs for the prefix, asked both ways: the lock or socket in the folders of
// `places`, and the processes. `running` is set when one runs; else `undecided` when that
// cannot be told.
struct WineCheck {
  std::optional<RunningWineServer> running;
  std::string undecided;
};
WineCheck CheckForWine(const std::string& prefix, const WineServerPlaces& places,
                       const std::string& proc = "/proc");

// Holds, for as long as it lives, the lock a wineserver of the prefix takes in its server
// folder, in every folder of `places` a wineserver of this machine's TMPDIRs would use: Wine's
// own folder for the prefix is made (as Wine makes it, 0700) where <prefix>/wineserver names
// one and it is missing. A wineserver that starts meanwhile does not get the lock and exits
// with status 2, which Wine's loader takes as "another server is starting": it waits and starts
// one again (for a few seconds), so a Wine started in those milliseconds starts just after, on
// the hive files as they are then. The lock is the one every wineserver of the prefix takes, so
// it also proves that none of these folders has a running server; one that holds it is named in
// `running()` and nothing is held. Stop signals of the calling thread wait while it is held
// (`wineserver -k` signals the lock's holder). The lock is POSIX (fcntl): it dies with the process,
// so a crash never keeps Wine out, and no other descriptor of the lock file may be opened and
// closed by this process while it is held (that would let it go).
class WineServerGate {
 public:
  WineServerGate(const std::string& prefix, const WineServerPlaces& places);
  ~WineServerGate();
  WineServerGate(const WineServerGate&) = delete;
  WineServerGate& operator=(const WineServerGate&) = delete;

  const std::optional<RunningWineServer>& running() const { return running_; }
  // The lock files held.
  const std::vector<std::string>& held() const { return held_; }

 private:
  void Release();

  std::vector<int> descriptors_;
  std::vector<std::string> held_;
  sigset_t saved_mask_{};
  bool blocked_ = false;
  std::optional<RunningWineServer> running_;
};

}  // namespace kav
