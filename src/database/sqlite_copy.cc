// SqliteEngine::SnapshotDatabase: a copy of what SQLite reads from a project file at one moment,
// made without writing a byte of that file, its journal or its write-ahead log. It is made in a
// private folder of the system's temporary folder and handed over as bytes, for the file system
// port to write where it belongs (the real one atomically, a dry run's into its overlay).
//
// The usual way is SQLite's backup interface from a read-only connection inside one read
// transaction: SQLite's own locks keep writers of other processes from changing what is read
// (they wait, or commit into the log past the snapshot), and the committed part of a log that is
// not checkpointed yet is read with the rest. A read-only connection cannot read a file with a
// hot journal (a writer died during its transaction): SQLite must roll that back first, which
// writes the file. Then the file and its journal are copied byte for byte under a shared lock
// taken as SQLite takes it, so that no other process rolls the journal back meanwhile, and the
// copy is opened read-write, where SQLite rolls the journal back onto the copy alone.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "database/sqlite_engine.h"
#include "files/posix_io.h"
#include "jet/jet_import.h"
#include "runtime/error.h"

namespace kav {
namespace {

// How long the copy waits for a writer of another process before it gives up.
constexpr int kCopyBusyTimeoutMs = 10000;

// The lock bytes of SQLite's file format: a reader holds a read lock on the shared range; a
// process that writes the file or rolls a journal back holds a write lock over all of it;
// the reserved byte marks a writer still preparing its transaction (its journal is no hot one).
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class Connection {
 public:
  Connection() = default;
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3*& get() { return db_; }
  void Close() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A private folder for the copy (and the journal or log SQLite reads with it), removed with
// everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string bases[] = {tmp != nullptr ? tmp : "", "/tmp"};
    for (const std::string& base : bases) {
      if (base.empty()) continue;
      std::string templ = base + "/kav-copy-XXXXXX";
      if (::mkdtemp(templ.data()) != nullptr) {
        folder_ = templ;
        return;
      }
    }
    RaiseFromErrno(errno, "the temporary folder");
  }
  ~ScratchFolder() {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((File() + suffix).c_str());
    ::rmdir(folder_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string File() const { return folder_ + "/copy.kav"; }

 private:
  std::string folder_;
};

// The run-time error for SQLite's answer `rc` while copying `shown`.
[[noreturn]] void RaiseCopy(sqlite3* db, int rc, const std::string& shown) {
  const std::string detail =
      " (" + std::string(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")";
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      Raise(err::kCannotOpenDatabase,
            "Database is being written by another program and could not be copied: " + shown +
                detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      Raise(err::kUnrecognisedFormat, "Unrecognised database format: " + shown + detail);
    case SQLITE_FULL:
      Raise(err::kDiskFull, "Disk full: " + shown + detail);
    case SQLITE_IOERR:
      Raise(err::kDeviceIo, "Device I/O error: " + shown + detail);
    case SQLITE_NOMEM:
      Raise(err::kOutOfMemory, "Out of memory: " + shown + detail);
    default:
      Raise(err::kCannotOpenDatabase, "Database cannot be copied: " + shown + detail);
  }
}

// Starts a read transaction; SQLITE_OK when it holds. Waits for writers up to the copy's bound.
int BeginRead(sqlite3* db) {
  int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite3_extended_errcode(db);
  sqlite3_stmt* s = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
  sqlite3_finalize(s);
  return rc == SQLITE_OK ? SQLITE_OK : sqlite3_extended_errcode(db);
}

bool CopyBytes(const std::string& from, const std::string& to, bool must_exist) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) {
    if (errno == ENOENT && !must_exist) return true;
    return false;
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return false;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

bool Lock(int fd, short type, off_t start, off_t length, bool wait_for_it = false) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  while (::fcntl(fd, wait_for_it ? F_SETLKW : F_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when some process holds the reserved byte: a writer is preparing a transaction.
bool ReservedHeld(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kReservedByte;
  lock.l_len = 1;
  return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Copies the file and its journal or log byte for byte into `scratch`, holding a shared lock as a
// reader does, so that no process writes the file or rolls its journal back meanwhile. False when
// the lock cannot be had (another process holds it) or a writer is preparing a transaction (the
// journal then is no hot journal), so that the caller tries again.
bool CopyUnderSharedLock(const std::string& source, const std::string& scratch,
                         const std::string& shown) {
  // Opened read-only: a write lock cannot be taken through it, nor can anything be written.
  Fd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) RaiseFromErrno(errno, shown);
  // As SQLite does: the pending byte keeps a writer from starting while the shared lock is taken.
  if (!Lock(file.get(), F_RDLCK, kPendingByte, 1)) return false;
  const bool shared = Lock(file.get(), F_RDLCK, kSharedFirst, kSharedSize);
  Lock(file.get(), F_UNLCK, kPendingByte, 1);
  if (!shared) return false;
  if (ReservedHeld(file.get())) return false;
  if (!CopyBytes(source, scratch, true) ||
      !CopyBytes(source + "-journal", scratch + "-journal", false) ||
      !CopyBytes(source + "-wal", scratch + "-wal", false)) {
    Raise(err::kDeviceIo, "Device I/O error: " + shown + " could not be read");
  }
  return true;
}

// Sets a copy that SQLite left in write-ahead-log mode back to a rollback journal, so that the
// new project is one file of its own (bytes 18 and 19 of the header: 2 for a log, 1 without).
void LeaveLogMode(const std::string& host, const std::string& shown) {
  Fd file(::open(host.c_str(), O_RDWR | O_CLOEXEC));
  if (file.get() < 0) RaiseFromErrno(errno, shown);
  unsigned char version[2] = {0, 0};
  if (::pread(file.get(), version, 2, 18) != 2) return;
  if (version[0] == 2 && version[1] == 2) {
    const unsigned char rollback[2] = {1, 1};
    if (::pwrite(file.get(), rollback, 2, 18) != 2) RaiseFromErrno(errno, shown);
  }
}

}  // namespace

// About 4 MB of pages at the default page size.
constexpr int kBackupPagesPerStep = 1024;

std::string SqliteEngine::SnapshotDatabase(std::string_view path) {
  const std::string shown_source(path);
  const std::string shown_target = "the copy of " + shown_source;
  std::string host_source;
  try {
    host_source = fs_.ToHostPath(path);
  } catch (const RuntimeError&) {
    Raise(err::kDatabaseNotFound, "Database file not found: " + shown_source);
  }
  struct stat st {};
  if (::stat(host_source.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      Raise(err::kDatabaseNotFound, "Database file not found: " + shown_source);
    }
    RaiseFromErrno(errno, shown_source);
  }
  if (!S_ISREG(st.st_mode)) {
    Raise(err::kCannotOpenDatabase, "Database cannot be opened (not a file): " + shown_source);
  }
  ScratchFolder scratch;
  const std::string copy_host = scratch.File();
  // A legacy Jet project is read, never opened for writing (no lock file either), by the
  // bounded reader in a child process; its SQLite form is the copy.
  if (jet::IsJetFile(host_source)) {
    const auto import = [&] { return jet::ImportJetBounded(host_source, copy_host, shown_source); };
    const jet::BoundedImport imported = pump_ != nullptr ? pump_->Wait(import) : import();
    if (!imported.ok) {
      Raise(err::kUnrecognisedFormat,
            "Unrecognised database format: " + shown_source + " (" + imported.error + ")");
    }
    std::optional<std::string> bytes =
        pump_ != nullptr ? pump_->Wait([&] { return ReadWhole(copy_host, shown_target); })
                         : ReadWhole(copy_host, shown_target);
    if (!bytes) Raise(err::kDeviceIo, "Device I/O error: " + shown_target + " vanished");
    return std::move(*bytes);
  }

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kCopyBusyTimeoutMs);
  bool copied = false;
  while (!copied) {
    Connection from;
    int rc = sqlite3_open_v2(host_source.c_str(), &from.get(),
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) RaiseCopy(from.get(), rc, shown_source);
    sqlite3_extended_result_codes(from.get(), 1);
    sqlite3_busy_timeout(from.get(), kCopyBusyTimeoutMs);
    sqlite3_db_config(from.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(from.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    rc = BeginRead(from.get());
    if (rc == SQLITE_OK) {
      Connection to;
      int open = sqlite3_open_v2(copy_host.c_str(), &to.get(),
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
      if (open != SQLITE_OK) RaiseCopy(to.get(), open, shown_target);
      // A new file that nobody else knows needs no journal.
      sqlite3_exec(to.get(), "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
      sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
      if (backup == nullptr) RaiseCopy(to.get(), sqlite3_extended_errcode(to.get()), shown_target);
      // With a pump, on its worker thread while the window takes its events: the two
      // connections are this call's own. The read transaction above keeps every slice on one
      // state of the file.
      const auto copy_all = [&] {
        int step;
        do {
          step = sqlite3_backup_step(backup, kBackupPagesPerStep);
        } while (step == SQLITE_OK);
        return step;
      };
      const int step = pump_ != nullptr ? pump_->Wait(copy_all) : copy_all();
      sqlite3_backup_finish(backup);
      if (step != SQLITE_DONE) {
        // An error reading the source is the source's; one writing the copy is the copy's.
        const int source_error = sqlite3_extended_errcode(from.get());
        if (source_error != SQLITE_OK) RaiseCopy(from.get(), source_error, shown_source);
        RaiseCopy(to.get(), step, shown_target);
      }
      to.Close();
      copied = true;
      continue;
    }
    const int primary = rc & 0xff;
    // A hot journal (or a log that needs recovering) that a reader may not roll back.
    const bool needs_writer = rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY ||
                              rc == SQLITE_READONLY_CANTINIT || primary == SQLITE_CANTOPEN;
    if (!needs_writer) RaiseCopy(from.get(), rc, shown_source);
    from.Close();
    if (CopyUnderSharedLock(host_source, copy_host, shown_source)) {
      Connection copy;
      rc = sqlite3_open_v2(copy_host.c_str(), &copy.get(),
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      if (rc == SQLITE_OK) rc = BeginRead(copy.get());
      if (rc == SQLITE_OK) rc = sqlite3_exec(copy.get(), "COMMIT", nullptr, nullptr, nullptr);
      // A log is checkpointed into the copy, which then keeps no log of its own.
      if (rc == SQLITE_OK) {
        rc = sqlite3_exec(copy.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
      }
      if (rc != SQLITE_OK)
        RaiseCopy(copy.get(), sqlite3_extended_errcode(copy.get()), shown_source);
      copy.Close();
      copied = true;
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Raise(
          err::kCannotOpenDatabase,
          "Database is being written by another program and could not be copied: " + shown_source);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  LeaveLogMode(copy_host, shown_target);
  std::optional<std::string> bytes =
      pump_ != nullptr ? pump_->Wait([&] { return ReadWhole(copy_host, shown_target); })
                       : ReadWhole(copy_host, shown_target);
  if (!bytes) Raise(err::kDeviceIo, "Device I/O error: " + shown_target + " vanished");
  return std::move(*bytes);
}

}  // namespace kav
