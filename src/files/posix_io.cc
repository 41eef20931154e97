#include "files/posix_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "runtime/error.h"

namespace kav {
namespace {

constexpr std::string_view kTempPrefix = "~kav-";
constexpr std::string_view kTempSuffix = ".tmp";
// Longest part of a target's name that goes into its temporary name (NAME_MAX is 255).
constexpr size_t kTempNameRoom = 200;

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The target's name as it goes into a temporary name.
std::string_view KeptName(std::string_view target_name) {
  if (target_name.size() <= kTempNameRoom) return target_name;
  size_t cut = kTempNameRoom;
  while (cut > 0 && (static_cast<unsigned char>(target_name[cut]) & 0xC0) == 0x80) --cut;
  return target_name.substr(0, cut);
}

// Gives the unnamed file `fd` (opened with O_TMPFILE) the name `path` (relative to `dir`). False
// with errno set when it cannot (EEXIST: the name is taken).
bool LinkUnnamed(int fd, int dir, const std::string& path) {
  if (::linkat(fd, "", dir, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  // Without the privilege for AT_EMPTY_PATH, the descriptor's entry in /proc serves.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dir, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A random word (from getrandom, or from the clock and the process id when it fails).
uint64_t RandomWord() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    value = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
            static_cast<uint64_t>(::getpid());
  }
  return value;
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Descriptor::Close() {
  int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

void WriteAll(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFromErrno(errno, what);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string ReadAll(int fd, const std::string& what, size_t size_hint) {
  // Read straight into the text, a byte more than the hint so that the end shows at once.
  std::string bytes(std::max<size_t>(size_hint + 1, 4096), '\0');
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFromErrno(errno, what);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

std::string ResolvedHostPath(const std::string& host) {
  std::string head = host;
  std::string tail;
  while (true) {
    char buffer[PATH_MAX];
    if (::realpath(head.c_str(), buffer) != nullptr) {
      std::string resolved = buffer;
      if (tail.empty()) return resolved;
      if (resolved.back() != '/') resolved += '/';
      return resolved + tail;
    }
    const size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") return host;
    const std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

std::optional<std::string> ReadWhole(const std::string& path, const std::string& what) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    RaiseFromErrno(errno, what);
  }
  Descriptor file(fd);
  return ReadAll(fd, what);
}

std::string TemporaryNameFor(std::string_view target_name) {
  char tail[48];
  std::snprintf(tail, sizeof tail, ".%ld.%08x", static_cast<long>(::getpid()),
                static_cast<unsigned>(RandomWord() & 0xffffffffu));
  return std::string(kTempPrefix) + std::string(KeptName(target_name)) + tail +
         std::string(kTempSuffix);
}

std::optional<pid_t> TemporaryOwner(std::string_view name) {
  if (name.size() <= kTempPrefix.size() + kTempSuffix.size() ||
      name.substr(0, kTempPrefix.size()) != kTempPrefix ||
      name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) {
    return std::nullopt;
  }
  std::string_view body = name.substr(0, name.size() - kTempSuffix.size());
  size_t dot = body.rfind('.');
  if (dot == std::string_view::npos || body.size() - dot - 1 != 8) return std::nullopt;
  for (char c : body.substr(dot + 1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  body = body.substr(0, dot);
  size_t pid_dot = body.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot < kTempPrefix.size()) return std::nullopt;
  std::string_view digits = body.substr(pid_dot + 1);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return static_cast<pid_t>(pid);
}

bool IsTemporaryFor(std::string_view name, std::string_view target_name) {
  if (!TemporaryOwner(name)) return false;
  const std::string_view kept = KeptName(target_name);
  // What follows the kept name is ".<pid>.<hex>.tmp" alone, which holds exactly two more dots.
  if (name.substr(kTempPrefix.size(), kept.size()) != kept) return false;
  const std::string_view tail = name.substr(kTempPrefix.size() + kept.size());
  return tail.size() > 1 && tail[0] == '.' && std::count(tail.begin(), tail.end(), '.') == 3;
}

void ReplaceFile(const std::string& folder, const std::string& name, const Replacement& how,
                 const std::function<void(int fd)>& fill, const std::string& what) {
  ReplaceFile(
      folder, name, how, [&](int fd, const std::string&) { fill(fd); }, what);
}

void ReplaceFile(const std::string& folder, const std::string& name, const Replacement& how,
                 const std::function<void(int fd, const std::string& temporary)>& fill,
                 const std::string& what) {
  ReplaceFileIn(AT_FDCWD, folder, name, how, fill, what);
}

namespace {

// A new file without a given mode gets the usual one (0666 less the umask) from open itself.
// A given mode that leaves the owner write access (which the content and the attributes still
// need) is given at once too, and set afterwards only where the umask took bits off: a change
// of mode costs a write of the file's inode, a look at it does not.
bool ModeAtOnce(const Replacement& how) {
  return how.mode && (*how.mode & ~static_cast<mode_t>(0777)) == 0 && (*how.mode & S_IWUSR) != 0;
}

mode_t CreateMode(const Replacement& how) {
  return !how.mode ? 0666 : ModeAtOnce(how) ? *how.mode : 0600;
}

}  // namespace

int OpenUnnamed(int dir, const std::string& folder, const Replacement& how) {
  if (!how.is_new || how.named) {
    errno = EINVAL;
    return -1;
  }
  return ::openat(dir, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, CreateMode(how));
}

void ReplaceFileIn(int dir, const std::string& folder, const std::string& name,
                   const Replacement& how,
                   const std::function<void(int fd, const std::string& temporary)>& fill,
                   const std::string& what, int opened) {
  const std::string host = JoinPath(folder, name);
  const bool mode_at_once = ModeAtOnce(how);
  const mode_t create_mode = CreateMode(how);
  // A new file is written as an unnamed file and linked in when complete: one step in the
  // folder, and nothing to leave behind. An existing one is replaced by renaming a named
  // temporary over it.
  int fd = opened >= 0 ? opened : OpenUnnamed(dir, folder, how);
  bool unnamed = fd >= 0;
  std::string temp;
  if (!unnamed) {
    temp = JoinPath(folder, TemporaryNameFor(name));
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0) RaiseFromErrno(errno, what);
  }
  Descriptor out(fd);
  bool linked = false;
  try {
    fill(out.get(), unnamed ? std::string() : temp);
    if (how.mode) {
      struct stat made;
      const bool as_wanted =
          mode_at_once && ::fstat(out.get(), &made) == 0 && (made.st_mode & 07777) == *how.mode;
      if (!as_wanted && ::fchmod(out.get(), *how.mode) != 0) RaiseFromErrno(errno, what);
    }
    if (how.durable && ::fsync(out.get()) != 0) RaiseFromErrno(errno, what);
    if (unnamed) {
      linked = LinkUnnamed(out.get(), dir, host);
      if (!linked) {
        // The target appeared meanwhile (or links are refused): replace it by renaming.
        if (errno != EEXIST) RaiseFromErrno(errno, what);
        temp = JoinPath(folder, TemporaryNameFor(name));
        if (!LinkUnnamed(out.get(), dir, temp)) {
          temp.clear();
          RaiseFromErrno(errno, what);
        }
      }
    }
    if (out.Close() != 0) RaiseFromErrno(errno, what);
    if (!linked && ::renameat(dir, temp.c_str(), dir, host.c_str()) != 0) {
      RaiseFromErrno(errno, what);
    }
  } catch (...) {
    if (!temp.empty()) {
      ::unlinkat(dir, temp.c_str(), 0);
      if (how.named) ::unlinkat(dir, (temp + "-journal").c_str(), 0);
    }
    if (linked) ::unlinkat(dir, host.c_str(), 0);
    throw;
  }
  if (how.durable) {
    // The rename itself survives a crash only once the folder is synced.
    Descriptor synced(::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (synced.get() >= 0) ::fsync(synced.get());
  }
}

}  // namespace kav
