#include "registry/wine_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

namespace kav {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenReadOnly(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder name Debian's Wine wrote into <prefix>/wineserver; nullopt when there is none or
// it is not one plain name (the file must not send the search elsewhere).
std::optional<std::string> DebianFolderName(const std::string& prefix) {
  Descriptor file(OpenReadOnly(prefix + "/wineserver"));
  if (file.get() < 0) return std::nullopt;
  char buf[256];
  ssize_t n;
  do {
    n = ::read(file.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return std::nullopt;
  std::string name(buf, static_cast<size_t>(n));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) {
    name.pop_back();
  }
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

enum class LockState { kHeld, kFree, kUnknown };

// Whether another process holds a write lock on the folder's lock file, and which.
LockState ServerLock(const std::string& folder, long* pid) {
  Descriptor file(OpenReadOnly(folder + "/lock"));
  if (file.get() < 0) return errno == ENOENT ? LockState::kFree : LockState::kUnknown;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(file.get(), F_GETLK, &lock) != 0) return LockState::kUnknown;
  if (lock.l_type == F_UNLCK) return LockState::kFree;
  *pid = static_cast<long>(lock.l_pid);
  return LockState::kHeld;
}

// Whether a server listens on the folder's socket. Only asked where the lock cannot be read.
bool SocketAnswers(const std::string& folder) {
  std::string path = folder + "/socket";
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return false;
  int rc;
  do {
    rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // A full backlog (EAGAIN) is a server that is busy, not one that is gone.
  return rc == 0 || errno == EAGAIN;
}

// The server folders of the prefix in `places`: Debian's (when <prefix>/wineserver names one)
// and Wine's own, in each temporary folder.
std::vector<std::string> ServerFolders(const std::string& prefix, const WineServerPlaces& places) {
  std::vector<std::string> folders;
  std::optional<std::string> server = ServerFolderNameOf(prefix);
  if (!server) return folders;
  std::optional<std::string> debian = DebianFolderName(prefix);
  for (const std::string& temp : places.temp_folders) {
    if (debian) folders.push_back(temp + "/" + *debian + "/" + *server);
    folders.push_back(temp + "/.wine-" + std::to_string(places.uid) + "/" + *server);
  }
  return folders;
}

// The first line of a small file under /proc; nullopt when it cannot be read.
std::optional<std::string> ReadSmall(const std::string& path) {
  Descriptor file(OpenReadOnly(path));
  if (file.get() < 0) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(file.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  if (size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

// Whether the process of /proc/<pid> runs Wine's server. The program it runs is one look
// (its "exe" link); most entries are kernel threads, which run none. A process whose link may
// not be read (another user's) is known by its name.
bool IsWineServerProcess(const std::string& base) {
  char exe[4096];
  const ssize_t n = ::readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
  if (n >= 0) {
    const std::string_view path(exe, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1).rfind("wineserver", 0) == 0;
  }
  if (errno == ENOENT || errno == ESRCH) return false;  // a kernel thread, or gone
  std::optional<std::string> name = ReadSmall(base + "/comm");
  return name && name->rfind("wineserver", 0) == 0;
}

// Field 22 of /proc/<pid>/stat, the start in ticks since boot; 0 when it cannot be read. The
// name (field 2, in parentheses) may hold blanks and parentheses: count from the last ')'.
unsigned long long StartTicks(const std::string& stat) {
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  size_t at = close + 1;
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos) return 0;
  }
  return std::strtoull(stat.c_str() + at + 1, nullptr, 10);
}

// Makes one folder level as Wine makes its server folders: 0700, or keeps one that exists.
bool MakeWineFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st;
  return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> ServerFolderNameOf(const std::string& prefix) {
  struct stat st;
  if (::stat(prefix.c_str(), &st) != 0) return std::nullopt;
  char server[64];
  std::snprintf(server, sizeof server, "server-%llx-%llx",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return std::string(server);
}

WineServerScan ScanWineServerProcesses(const std::string& prefix, const std::string& proc) {
  WineServerScan scan;
  std::optional<std::string> server = ServerFolderNameOf(prefix);
  if (!server) return scan;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc.c_str()), &::closedir);
  if (!dir) {
    scan.undecided = "the processes cannot be listed (" + proc + ": " + std::strerror(errno) + ")";
    return scan;
  }
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string base = proc + "/" + pid;
    if (!IsWineServerProcess(base)) continue;
    char target[4096];
    const ssize_t n = ::readlink((base + "/cwd").c_str(), target, sizeof target - 1);
    if (n < 0) {
      if (errno == ENOENT || errno == ESRCH) continue;  // ended meanwhile
      if (scan.undecided.empty()) {
        scan.undecided = "the working folder of wineserver process " + pid + " cannot be read (" +
                         std::strerror(errno) + ")";
      }
      continue;
    }
    const std::string folder(target, static_cast<size_t>(n));
    const size_t slash = folder.rfind('/');
    if (folder.substr(slash == std::string::npos ? 0 : slash + 1) != *server) continue;
    WineServerProcess found;
    found.pid = std::strtol(pid.c_str(), nullptr, 10);
    found.folder = folder;
    found.start = StartTicks(ReadSmall(base + "/stat").value_or(""));
    scan.servers.push_back(found);
  }
  return scan;
}

unsigned long long BootTicksNow() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto ticks = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  return static_cast<unsigned long long>(now.tv_sec) * ticks +
         static_cast<unsigned long long>(now.tv_nsec) * ticks / 1000000000ull;
}

WineCheck CheckForWine(const std::string& prefix, const WineServerPlaces& places,
                       const std::string& proc) {
  WineCheck check;
  check.running = FindRunningWineServer(prefix, places);
  if (check.running) return check;
  WineServerScan scan = ScanWineServerProcesses(prefix, proc);
  if (!scan.servers.empty()) {
    check.running = RunningWineServer{scan.servers.front().folder, scan.servers.front().pid};
  } else {
    check.undecided = scan.undecided;
  }
  return check;
}

WineServerGate::WineServerGate(const std::string& prefix, const WineServerPlaces& places) {
  std::optional<std::string> server = ServerFolderNameOf(prefix);
  if (!server) return;
  struct stat owner;
  // Wine refuses server folders that are not its user's: only the prefix's owner makes them.
  const bool may_make = ::stat(prefix.c_str(), &owner) == 0 && owner.st_uid == ::geteuid();
  std::optional<std::string> debian = DebianFolderName(prefix);
  // A `wineserver -k` in these milliseconds would signal the holder of the lock: the signal
  // waits until the hive is in place and the lock let go.
  sigset_t stop;
  sigemptyset(&stop);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stop, signal);
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &stop, &saved_mask_) == 0;
  for (const std::string& temp : places.temp_folders) {
    std::vector<std::pair<std::string, bool>> folders;  // folder, and whether to make it
    if (debian) folders.emplace_back(temp + "/" + *debian, may_make);
    folders.emplace_back(temp + "/.wine-" + std::to_string(places.uid), false);
    for (const auto& [root, make] : folders) {
      const std::string folder = root + "/" + *server;
      const std::string lock = folder + "/lock";
      int fd;
      do {
        // Never truncated, and made only where missing: a server may hold it.
        fd = ::open(lock.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno == ENOENT && make && MakeWineFolder(root) && MakeWineFolder(folder)) {
        fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      }
      if (fd < 0 && errno != ENOENT && SocketAnswers(folder)) {
        // A lock file it may not open, of a server that answers.
        Release();
        running_ = RunningWineServer{folder, 0};
        return;
      }
      if (fd < 0) continue;  // no server starts there without making its lock file
      struct flock hold {};
      hold.l_type = F_WRLCK;
      hold.l_whence = SEEK_SET;
      if (::fcntl(fd, F_SETLK, &hold) != 0) {
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        long pid = 0;
        if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) pid = holder.l_pid;
        ::close(fd);
        Release();
        running_ = RunningWineServer{folder, pid};
        return;
      }
      descriptors_.push_back(fd);
      held_.push_back(lock);
    }
  }
}

WineServerGate::~WineServerGate() { Release(); }

void WineServerGate::Release() {
  for (int fd : descriptors_) ::close(fd);
  descriptors_.clear();
  held_.clear();
  if (blocked_) ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  blocked_ = false;
}

WineServerPlaces CurrentWineServerPlaces() {
  WineServerPlaces places;
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0' && std::string(tmpdir) != "/tmp") {
    places.temp_folders.emplace_back(tmpdir);
  }
  places.temp_folders.emplace_back("/tmp");
  places.uid = ::getuid();
  return places;
}

std::optional<RunningWineServer> FindRunningWineServer(const std::string& prefix,
                                                       const WineServerPlaces& places) {
  for (const std::string& folder : ServerFolders(prefix, places)) {
    long pid = 0;
    switch (ServerLock(folder, &pid)) {
      case LockState::kHeld:
        return RunningWineServer{folder, pid};
      case LockState::kFree:
        break;
      case LockState::kUnknown:
        if (SocketAnswers(folder)) return RunningWineServer{folder, 0};
        break;
    }
  }
  return std::nullopt;
}

}  // namespace kav
