#include "registry/wine_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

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
  struct stat st;
  if (::stat(prefix.c_str(), &st) != 0) return std::nullopt;
  char server[64];
  std::snprintf(server, sizeof server, "server-%llx-%llx",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));

  std::vector<std::string> folders;
  std::optional<std::string> debian = DebianFolderName(prefix);
  for (const std::string& temp : places.temp_folders) {
    if (debian) folders.push_back(temp + "/" + *debian + "/" + server);
    folders.push_back(temp + "/.wine-" + std::to_string(places.uid) + "/" + server);
  }
  for (const std::string& folder : folders) {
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
