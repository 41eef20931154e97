#include "registry/file_registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "files/file_times.h"
#include "files/posix_io.h"
#include "runtime/error.h"

namespace kav {
namespace {

constexpr const char* kLockName = "/.registry.lock";
constexpr mode_t kNewFileMode = 0644;
// A fresh Wine prefix's system.reg is about 2 MB; a hive beyond this is no registry file.
constexpr off_t kMaxHiveBytes = off_t{256} << 20;

HiveKind KindOf(Hive hive) {
  return hive == Hive::kLocalMachine ? HiveKind::kMachine : HiveKind::kUser;
}

// Whether two stats are of the same unchanged file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

int OpenForReading(const std::string& path) {
  int fd;
  do {
    // Non-blocking, so that a FIFO under the name cannot hang the open.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Only a regular file of a sane size is a hive: a FIFO would block for ever and a device such as
// /dev/zero never ends, so those (and links to them) are refused before any byte is read.
void CheckHiveFile(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) {
    Raise(err::kPathFileAccess, "Registry file is not a regular file: " + path);
  }
  if (st.st_size > kMaxHiveBytes) {
    Raise(err::kPathFileAccess,
          "Registry file is larger than " + std::to_string(kMaxHiveBytes >> 20) + " MB: " + path);
  }
}

// The whole file; nullopt when it does not exist. `st` receives what the file was when reading
// began, so a change during the read shows as a different file next time.
std::optional<std::string> ReadHive(const std::string& path, struct stat* st) {
  Descriptor file(OpenForReading(path));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    RaiseFromErrno(errno, path);
  }
  if (::fstat(file.get(), st) != 0) RaiseFromErrno(errno, path);
  CheckHiveFile(*st, path);
  return ReadAll(file.get(), path, st->st_size > 0 ? static_cast<size_t>(st->st_size) : 0);
}

// Whether the file holds exactly `expected`, read in pieces without keeping them; `st` receives
// what the file was when reading began. False also when it cannot be read (the caller then reads
// it the ordinary way, which reports why).
bool SameBytes(const std::string& path, std::string_view expected, struct stat* st) {
  Descriptor file(OpenForReading(path));
  if (file.get() < 0) return false;
  if (::fstat(file.get(), st) != 0 || !S_ISREG(st->st_mode) ||
      static_cast<size_t>(st->st_size) != expected.size()) {
    return false;
  }
  char buf[65536];
  size_t at = 0;
  while (true) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == expected.size();
    const auto count = static_cast<size_t>(n);
    if (at + count > expected.size() || expected.compare(at, count, buf, count) != 0) return false;
    at += count;
  }
}

// The file a path names, through a symbolic link; the path itself when it does not exist yet.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// "a/b/system.reg" -> "a/b/".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Removes what an interrupted replacement of `target` left behind. Only a holder of the lock
// writes such files, so under the lock every one of them is stale.
void RemoveLeftovers(const std::string& target) {
  const std::string name = target.substr(target.rfind('/') + 1);
  DirHandle dir(::opendir(FolderOf(target).c_str()));
  if (!dir) return;
  while (dirent* entry = ::readdir(dir.get())) {
    if (IsTemporaryFor(entry->d_name, name)) ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

// Replaces `path` by the file `registry` writes (see ReplaceFile), synced file and folder, so that
// a crash leaves either the old file or the new one. A file reached through a symbolic link is
// replaced where it lies, keeping its permissions. Call it under the lock.
void ReplaceHive(const std::string& path, const WineRegistry& registry) {
  std::string target = Resolved(path);
  RemoveLeftovers(target);
  Replacement how;
  how.mode = kNewFileMode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    how.mode = st.st_mode & 07777;
  } else {
    how.is_new = errno == ENOENT;
  }
  how.durable = true;
  ReplaceFile(
      FolderOf(target), target.substr(target.rfind('/') + 1), how,
      [&](int fd) {
        // Long runs of the old file go out as they are; short pieces are gathered first, so that
        // a hive of many changed or moved keys does not cost a write each.
        constexpr size_t kGather = 1 << 16;
        std::string gathered;
        registry.WriteTo([&](std::string_view piece) {
          if (gathered.size() + piece.size() > kGather) {
            WriteAll(fd, gathered, path);
            gathered.clear();
          }
          if (piece.size() >= kGather) {
            WriteAll(fd, piece, path);
          } else {
            gathered += piece;
          }
        });
        WriteAll(fd, gathered, path);
      },
      path);
}

// Holds the prefix's registry lock for as long as it lives.
class RegistryLock {
 public:
  explicit RegistryLock(const std::string& prefix) : file_(Open(prefix)) {
    while (::flock(file_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) RaiseFromErrno(errno, prefix + kLockName);
    }
  }

 private:
  static int Open(const std::string& prefix) {
    std::string path = prefix + kLockName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode);
    // A lock file that we may not write can still be locked.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) Raise(err::kPathNotFound, "Path not found: " + prefix);
    if (fd < 0) RaiseFromErrno(errno, path);
    return fd;
  }

  Descriptor file_;
};

}  // namespace

FileRegistryStore::FileRegistryStore(std::string prefix)
    : prefix_(std::move(prefix)), clock_(system_clock_) {}

FileRegistryStore::FileRegistryStore(std::string prefix, Clock& clock)
    : prefix_(std::move(prefix)), clock_(clock) {}

std::string FileRegistryStore::HivePath(Hive hive) const {
  return prefix_ + (hive == Hive::kLocalMachine ? "/system.reg" : "/user.reg");
}

void FileRegistryStore::Keep(Kept& kept, const struct stat& file,
                             std::shared_ptr<const std::string> bytes, bool written_here,
                             const timespec& read_at) {
  kept.file = file;
  // A file this store put in place is new (a writer that keeps to the lock replaces the file,
  // and so changes its inode): its own times show any later change.
  kept.settled =
      written_here || (OldEnough(file.st_mtim, read_at) && OldEnough(file.st_ctim, read_at));
  kept.bytes = std::move(bytes);
}

const WineRegistry& FileRegistryStore::Current(Hive hive) {
  Kept& kept = kept_[static_cast<int>(hive)];
  const std::string path = HivePath(hive);
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) {
    if (errno != ENOENT) RaiseFromErrno(errno, path);
    // A missing file is an empty hive; there is nothing to keep.
    kept = Kept{};
    kept.hive.emplace(KindOf(hive));
    return *kept.hive;
  }
  CheckHiveFile(now, path);
  const bool have = kept.hive.has_value();
  if (have && SameFile(kept.file, now)) {
    if (kept.settled) return *kept.hive;
    // Changed just before it was read: its times may not show a change yet, its bytes do.
    struct stat compared {};
    const timespec compared_at = CoarseNow();
    if (kept.bytes && SameBytes(path, *kept.bytes, &compared) && SameFile(compared, now)) {
      Keep(kept, compared, std::move(kept.bytes), false, compared_at);
      return *kept.hive;
    }
  }
  struct stat read {};
  const timespec read_at = CoarseNow();
  std::optional<std::string> bytes = ReadHive(path, &read);
  if (!bytes) {
    kept = Kept{};
    kept.hive.emplace(KindOf(hive));
    return *kept.hive;
  }
  // The same bytes under new times (written again, touched, copied back) are the same hive.
  if (have && kept.bytes && *bytes == *kept.bytes) {
    Keep(kept, read, std::move(kept.bytes), false, read_at);
    return *kept.hive;
  }
  kept.hive.reset();
  auto text = std::make_shared<const std::string>(std::move(*bytes));
  ++parse_count_;
  kept.hive.emplace(WineRegistry::Parse(text, KindOf(hive), path));
  Keep(kept, read, std::move(text), false, read_at);
  return *kept.hive;
}

WineRegistry FileRegistryStore::Load(Hive hive) const {
  auto& self = const_cast<FileRegistryStore&>(*this);
  std::lock_guard<std::mutex> guard(self.mutex_);
  return self.Current(hive);
}

void FileRegistryStore::Rewrite(const std::function<void()>& write,
                                std::unique_lock<std::mutex>& held) {
  if (pump_ == nullptr) {
    write();
    return;
  }
  // The worker touches only the file, the watch and the hive being written, which is out of
  // kept_ meanwhile. A read from the pumped events must not wait for this thread's own lock: it
  // finds no kept hive and reads the file, whole before the rename as after it.
  held.unlock();
  pump_->Wait(write);
  held.lock();
}

void FileRegistryStore::Modify(Hive hive, const std::function<bool(WineRegistry&)>& change,
                               HiveChange what) {
  std::vector<HiveChange> changes;
  changes.push_back(std::move(what));
  ModifyKeys(hive, change, std::move(changes));
}

void FileRegistryStore::ModifyKeys(Hive hive, const std::function<bool(WineRegistry&)>& change,
                                   std::vector<HiveChange> what) {
  RegistryLock lock(prefix_);
  std::unique_lock<std::mutex> guard(mutex_);
  Current(hive);
  Kept& kept = kept_[static_cast<int>(hive)];
  // The kept hive is changed in place; whatever goes wrong leaves it to be parsed again.
  WineRegistry registry = std::move(*kept.hive);
  kept.hive.reset();
  if (!change(registry)) {
    kept.hive.emplace(std::move(registry));
    return;
  }
  const std::string path = HivePath(hive);
  Rewrite(
      [&] {
        if (watch_ == nullptr) {
          ReplaceHive(path, registry);
          return;
        }
        // Refuses before anything is written when Wine runs for the prefix; keeps one from
        // starting until the new file is in place.
        watch_->Before();
        try {
          ReplaceHive(path, registry);
        } catch (...) {
          watch_->Abandon();
          throw;
        }
        struct stat placed {};
        // The rename that put the file in place set its change time.
        const bool known = ::stat(path.c_str(), &placed) == 0;
        for (HiveChange& one : what) {
          one.hive = hive;
          if (known) one.in_place = placed.st_ctim;
        }
        watch_->After(std::move(what));
      },
      guard);
  struct stat written {};
  if (::stat(path.c_str(), &written) == 0) {
    kept.hive.emplace(std::move(registry));
    // Its bytes are not kept: the file is trusted by its times (see Keep).
    Keep(kept, written, nullptr, true, CoarseNow());
  }
}

std::optional<std::string> FileRegistryStore::Read(Hive hive, std::string_view key,
                                                   std::string_view name) {
  std::lock_guard<std::mutex> guard(mutex_);
  return Current(hive).ReadText(key, name);
}

void FileRegistryStore::Write(Hive hive, std::string_view key, std::string_view name,
                              std::string_view value) {
  auto now = clock_.Now();
  HiveChange what;
  what.key = key;
  what.values.emplace_back(name, value);
  Modify(
      hive, [&](WineRegistry& registry) { return registry.SetString(key, name, value, now); },
      std::move(what));
}

void FileRegistryStore::WriteValues(Hive hive, std::string_view key,
                                    std::span<const RegistryString> values) {
  const RegistryKeyValues one{key, values};
  WriteKeyValues(hive, std::span<const RegistryKeyValues>(&one, 1));
}

void FileRegistryStore::WriteKeyValues(Hive hive, std::span<const RegistryKeyValues> keys) {
  auto now = clock_.Now();
  std::vector<HiveChange> what;
  for (const RegistryKeyValues& k : keys) {
    HiveChange& change = what.emplace_back();
    change.key = k.key;
    for (const RegistryString& v : k.values) change.values.emplace_back(v.name, v.value);
  }
  ModifyKeys(
      hive,
      [&](WineRegistry& registry) {
        bool changed = false;
        for (const RegistryKeyValues& k : keys) {
          for (const RegistryString& v : k.values) {
            changed = registry.SetString(k.key, v.name, v.value, now) || changed;
          }
        }
        return changed;
      },
      std::move(what));
}

bool FileRegistryStore::HasThirtyTwoBitView() {
  std::lock_guard<std::mutex> guard(mutex_);
  return Current(Hive::kLocalMachine).arch() == "win64";
}

void FileRegistryStore::DeleteKey(Hive hive, std::string_view key) {
  auto now = clock_.Now();
  HiveChange what;
  what.key = key;
  what.key_removed = true;
  Modify(
      hive, [&](WineRegistry& registry) { return registry.DeleteKey(key, now); }, std::move(what));
}

}  // namespace kav
