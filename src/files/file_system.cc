#include "files/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "files/posix_io.h"
#include "runtime/error.h"

namespace kav {
namespace {

// The folders this process holds, one open description each (flock locks belong to the open
// description, so a second one would conflict with the first), with who holds them how.
struct HeldFolder {
  int fd = -1;
  const void* exclusive = nullptr;   // the owner that holds it as a target
  std::map<const void*, int> above;  // owners that hold a folder below it, how often
};
using FolderKey = std::pair<dev_t, ino_t>;

std::mutex held_mutex;
std::map<FolderKey, HeldFolder>& Held() {
  static std::map<FolderKey, HeldFolder> held;
  return held;
}

bool Flock(int fd, int how) {
  while (::flock(fd, how | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Takes back one hold of `owner` on a folder (under held_mutex): a target's or an ancestor's.
void Let(const FolderKey& key, const void* owner, bool as_target) {
  auto found = Held().find(key);
  if (found == Held().end()) return;
  HeldFolder& folder = found->second;
  if (as_target) {
    folder.exclusive = nullptr;
  } else if (auto above = folder.above.find(owner);
             above != folder.above.end() && --above->second == 0) {
    folder.above.erase(above);
  }
  if (folder.exclusive == nullptr && folder.above.empty()) {
    ::close(folder.fd);  // closing the descriptor releases the lock
    Held().erase(found);
  } else if (as_target) {
    // Still above a target of its own conversion: shared again.
    Flock(folder.fd, LOCK_SH);
  }
}

class FlockedFolder : public FolderLock {
 public:
  explicit FlockedFolder(const void* owner) : owner_(owner) {}
  bool HoldsFolder() const override { return holds_folder_; }
  void set_holds_folder(bool holds) { holds_folder_ = holds; }
  ~FlockedFolder() override {
    std::lock_guard<std::mutex> guard(held_mutex);
    Drop();
  }
  FlockedFolder(const FlockedFolder&) = delete;
  FlockedFolder& operator=(const FlockedFolder&) = delete;

  // Holds the folder `key` (open as `fd`, which this takes) as a target or as a folder above
  // one; false when another conversion holds it so. Call it under held_mutex.
  bool Take(const FolderKey& key, int fd, bool as_target) {
    auto found = Held().find(key);
    if (found == Held().end()) {
      if (!Flock(fd, as_target ? LOCK_EX : LOCK_SH)) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;  // a folder that cannot be locked holds nothing
      }
      HeldFolder folder;
      folder.fd = fd;
      if (as_target) {
        folder.exclusive = owner_;
      } else {
        folder.above[owner_] = 1;
      }
      Held().emplace(key, folder);
      taken_.emplace_back(key, as_target);
      return true;
    }
    ::close(fd);
    HeldFolder& folder = found->second;
    if (!as_target) {
      // Above a target: refused only under another conversion's target.
      if (folder.exclusive != nullptr && folder.exclusive != owner_) return false;
      ++folder.above[owner_];
      taken_.emplace_back(key, false);
      return true;
    }
    if (folder.exclusive != nullptr) return false;  // one folder is not locked twice
    if (folder.above.size() != 1 || folder.above.count(owner_) == 0) return false;
    // Above targets of this conversion alone: made exclusive, if no other process shares it.
    if (!Flock(folder.fd, LOCK_EX)) {
      Flock(folder.fd, LOCK_SH);
      return false;
    }
    folder.exclusive = owner_;
    taken_.emplace_back(key, true);
    return true;
  }

  // Lets go of everything taken. Call it under held_mutex.
  void Drop() {
    for (auto it = taken_.rbegin(); it != taken_.rend(); ++it) Let(it->first, owner_, it->second);
    taken_.clear();
  }

 private:
  const void* owner_;
  bool holds_folder_ = false;
  std::vector<std::pair<FolderKey, bool>> taken_;  // key, as a target
};

// The folder `host` and those above it, from itself up to "/", by their real paths.
std::vector<std::string> FolderAndAncestors(const std::string& host) {
  std::vector<std::string> folders;
  char resolved[PATH_MAX];
  if (::realpath(host.c_str(), resolved) == nullptr) return folders;
  std::string path = resolved;
  folders.push_back(path);
  while (path.size() > 1) {
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
    folders.push_back(path);
  }
  return folders;
}

}  // namespace

std::unique_ptr<FolderLock> FileSystem::TryLockFolder(std::string_view folder) {
  std::string host;
  try {
    host = ToHostPath(folder);
  } catch (const std::exception&) {
    return std::make_unique<FolderLock>();
  }
  std::vector<std::string> folders = FolderAndAncestors(host);
  // A folder still to be made is held by the folders it will be made in, from the nearest one
  // that exists up, as they will be above it: a conversion into a folder that another holds is
  // refused before it makes anything there.
  bool made_later = false;
  for (std::string above = host; folders.empty() && errno == ENOENT;) {
    const size_t slash = above.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    above.resize(slash);
    made_later = true;
    folders = FolderAndAncestors(above);
  }
  if (folders.empty()) return std::make_unique<FolderLock>();
  auto lock = std::make_unique<FlockedFolder>(this);
  std::lock_guard<std::mutex> guard(held_mutex);
  for (size_t i = 0; i < folders.size(); ++i) {
    const int fd = ::open(folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      if (i == 0) return std::make_unique<FolderLock>();
      continue;  // a folder above that cannot be opened holds nothing
    }
    if (!lock->Take({st.st_dev, st.st_ino}, fd, i == 0 && !made_later)) {
      lock->Drop();
      return nullptr;
    }
  }
  lock->set_holds_folder(!made_later);
  return lock;
}

void FileSystem::WriteFileFrom(std::string_view path, FileContent& content) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kav-fill-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) RaiseFromErrno(errno, "the temporary folder");
  const std::string host = folder + "/content";
  const auto clean = [&] {
    for (const char* beside : {"", "-journal"}) ::unlink((host + beside).c_str());
    ::rmdir(folder.c_str());
  };
  std::optional<std::string> bytes;
  try {
    Descriptor made(::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (made.get() < 0) RaiseFromErrno(errno, std::string(path));
    made.Close();
    content.WriteInto(host);
    bytes = ReadWhole(host, std::string(path));
  } catch (...) {
    clean();
    throw;
  }
  clean();
  if (!bytes) Raise(err::kDeviceIo, "Device I/O error: " + std::string(path));
  WriteFile(path, *bytes);
}

std::vector<std::string_view> SplitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && bytes[end - 1] == '\r') --end;
    lines.push_back(bytes.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace kav
