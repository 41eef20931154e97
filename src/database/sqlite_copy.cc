// SqliteEngine::SnapshotDatabase: a copy of what SQLite reads from a project file at one moment,
// made without writing a byte of that file, its journal or its write-ahead log. It is written
// straight into the temporary file that the file system port makes for the target (see
// FileSystem::WriteFileFrom), never into memory as a whole, and the port renames it into place.
//
// Everything happens inside one read transaction of a read-only connection: SQLite's own locks
// keep writers of other processes from changing what is read (they wait, or commit into the log
// past the snapshot). When the file alone holds that state (no log, or a log without frames),
// its bytes are copied as they are (copy_file_range, which a file system may turn into shared
// extents); otherwise SQLite's backup interface writes the pages into the target in steps, the
// committed part of the log read with the rest. A read-only connection cannot read a file with
// a hot journal (a writer died during its transaction): SQLite must roll that back first, which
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
#include <memory>
#include <string>
#include <thread>

#include "database/sqlite_engine.h"
#include "database/sqlite_errors.h"
#include "database/vfs_helpers.h"
#include "files/posix_io.h"
#include "jet/jet_import.h"
#include "runtime/error.h"

namespace kav {
namespace {

// How long the copy waits for a writer of another process before it gives up.
constexpr int kCopyBusyTimeoutMs = 10000;

using sqlite::ReservedHeld;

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

// The run-time error for SQLite's answer `rc` while copying `shown`.
[[noreturn]] void RaiseCopy(sqlite3* db, int rc, const std::string& shown) {
  RaiseSqliteFileError(db, rc, shown, "copied");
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

// Copies what `in` holds from its start into `out` (both regular files), by copy_file_range
// where the file systems allow it, else by reads and writes in chunks; false on an error.
bool CopyContent(int in, int out) {
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::ftruncate(out, 0) != 0) return false;
  loff_t in_at = 0, out_at = 0;  // 64 bits on every target, as copy_file_range takes them
  bool ranges = true;
  while (ranges && in_at < st.st_size) {
    const ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, size_t{1} << 24, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                  errno == EBADF)) {
      ranges = false;
    } else if (n < 0) {
      return false;
    } else if (n == 0) {
      break;  // the file is shorter than it was
    }
  }
  if (ranges) return true;
  // The rest (from where the ranges stopped) by plain reads and writes.
  std::string buffer(size_t{1} << 20, '\0');
  while (true) {
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), in_at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<size_t>(n - done), out_at);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
      out_at += w;
    }
    in_at += n;
  }
}

bool CopyBytes(const std::string& from, const std::string& to, bool must_exist) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) {
    if (errno == ENOENT && !must_exist) return true;
    return false;
  }
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (out.get() < 0) return false;
  return CopyContent(in.get(), out.get());
}

// Copies the file and its journal or log byte for byte into `scratch` (and files beside it),
// holding a shared lock as a reader does, so that no process writes the file or rolls its journal
// back meanwhile. False when the lock cannot be had (another process holds it) or a writer is
// preparing a transaction (the journal then is no hot journal), so that the caller tries again.
bool CopyUnderSharedLock(const std::string& source, const std::string& scratch,
                         const std::string& shown) {
  // Opened read-only: a write lock cannot be taken through it, nor can anything be written.
  Fd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) RaiseFromErrno(errno, shown);
  if (!sqlite::TakeSharedLock(file.get())) return false;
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

// Whether the file's bytes alone hold what the read transaction open on `db` sees: in
// rollback mode always (the shared lock keeps every writer out of the file); with a log only
// while the log holds no frame (a reader then reads the file alone, and no checkpoint can write
// it while the transaction lasts).
bool FileHoldsTheSnapshot(const std::string& host) {
  Fd file(::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return false;
  unsigned char version[2] = {0, 0};
  if (::pread(file.get(), version, 2, 18) != 2) return false;
  if (version[0] == 1 && version[1] == 1) return true;
  if (version[0] != 2 || version[1] != 2) return false;
  struct stat log {};
  if (::stat((host + "-wal").c_str(), &log) != 0) return errno == ENOENT;
  return S_ISREG(log.st_mode) && log.st_size == 0;
}

// About 4 MB of pages at the default page size.
constexpr int kBackupPagesPerStep = 1024;

class SqliteSnapshot : public FileContent {
 public:
  SqliteSnapshot(std::string host_source, std::string shown, BusyPump* pump)
      : host_source_(std::move(host_source)), shown_(std::move(shown)), pump_(pump) {}

  void WriteInto(const std::string& target) override {
    // With a pump, on its worker thread while the window takes its events: the connections and
    // files are this call's own.
    if (pump_ != nullptr) {
      pump_->Wait([&] { Write(target); });
    } else {
      Write(target);
    }
  }

  // The source itself while it is a plain rollback-mode file without a journal: a reader that
  // holds the shared lock on it (see overlay_vfs.h) reads a committed state from its bytes.
  std::string Origin() override {
    struct stat st {};
    const bool journal = ::stat((host_source_ + "-journal").c_str(), &st) == 0 && st.st_size > 0;
    const bool log = ::stat((host_source_ + "-wal").c_str(), &st) == 0;
    if (journal || log) return {};
    Fd file(::open(host_source_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    unsigned char version[2] = {0, 0};
    if (file.get() < 0 || ::pread(file.get(), version, 2, 18) != 2) return {};
    return version[0] == 1 && version[1] == 1 ? host_source_ : std::string();
  }

 private:
  void Write(const std::string& target) {
    const std::string shown_target = "the copy of " + shown_;
    // A legacy Jet project is read, never opened for writing (no lock file either), by the
    // bounded reader in a child process; its SQLite form is the copy. The reader makes the file
    // itself, so the empty one goes first.
    if (jet::IsJetFile(host_source_)) {
      ::unlink(target.c_str());
      const jet::BoundedImport imported = jet::ImportJetBounded(host_source_, target, shown_);
      if (!imported.ok) {
        Raise(err::kUnrecognisedFormat,
              "Unrecognised database format: " + shown_ + " (" + imported.error + ")");
      }
      return;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCopyBusyTimeoutMs);
    while (true) {
      if (CopyInReadTransaction(target, shown_target)) break;
      // A hot journal (or a log that needs recovering) that a reader may not roll back.
      if (CopyUnderSharedLock(host_source_, target, shown_)) {
        RollBackCopy(target);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        Raise(err::kCannotOpenDatabase,
              "Database is being written by another program and could not be copied: " + shown_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    LeaveLogMode(target, shown_target);
  }

  // The usual way; false when the source needs a writer first (a hot journal).
  bool CopyInReadTransaction(const std::string& target, const std::string& shown_target) {
    Connection from;
    int rc = sqlite3_open_v2(host_source_.c_str(), &from.get(),
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) RaiseCopy(from.get(), rc, shown_);
    sqlite3_extended_result_codes(from.get(), 1);
    sqlite3_busy_timeout(from.get(), kCopyBusyTimeoutMs);
    sqlite3_db_config(from.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(from.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    rc = BeginRead(from.get());
    if (rc != SQLITE_OK) {
      const int primary = rc & 0xff;
      const bool needs_writer = rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY ||
                                rc == SQLITE_READONLY_CANTINIT || primary == SQLITE_CANTOPEN;
      if (!needs_writer) RaiseCopy(from.get(), rc, shown_);
      return false;
    }
    if (FileHoldsTheSnapshot(host_source_)) {
      // Opened before and closed after the connection: closing a descriptor of the file drops
      // the process's locks on it, the read transaction's shared lock among them.
      Fd in(::open(host_source_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      if (in.get() < 0) RaiseFromErrno(errno, shown_);
      Fd out(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
      if (out.get() < 0) RaiseFromErrno(errno, shown_target);
      const bool copied = CopyContent(in.get(), out.get());
      from.Close();
      if (!copied) RaiseFromErrno(errno != 0 ? errno : EIO, shown_target);
      return true;
    }
    Connection to;
    const int open = sqlite3_open_v2(target.c_str(), &to.get(),
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (open != SQLITE_OK) RaiseCopy(to.get(), open, shown_target);
    // A new file that nobody else knows needs no journal.
    sqlite3_exec(to.get(), "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
    sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (backup == nullptr) RaiseCopy(to.get(), sqlite3_extended_errcode(to.get()), shown_target);
    // Pages in steps, straight into the target's file: the read transaction keeps every step
    // on one state of the source.
    int step;
    do {
      step = sqlite3_backup_step(backup, kBackupPagesPerStep);
    } while (step == SQLITE_OK);
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
      // An error reading the source is the source's; one writing the copy is the copy's.
      const int source_error = sqlite3_extended_errcode(from.get());
      if (source_error != SQLITE_OK) RaiseCopy(from.get(), source_error, shown_);
      RaiseCopy(to.get(), step, shown_target);
    }
    return true;
  }

  // Opens the byte copy read-write, so that SQLite rolls its journal back (or checkpoints its
  // log) onto it alone; the copy then keeps no journal or log of its own.
  void RollBackCopy(const std::string& target) {
    Connection copy;
    int rc = sqlite3_open_v2(target.c_str(), &copy.get(),
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = BeginRead(copy.get());
    if (rc == SQLITE_OK) rc = sqlite3_exec(copy.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(copy.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) RaiseCopy(copy.get(), sqlite3_extended_errcode(copy.get()), shown_);
    copy.Close();
    for (const char* beside : {"-journal", "-wal", "-shm"}) ::unlink((target + beside).c_str());
  }

  std::string host_source_;
  std::string shown_;
  BusyPump* pump_;
};

}  // namespace

std::string SqliteEngine::ProjectFileHost(std::string_view path) {
  const std::string shown(path);
  // Read in place, never through a copy that a port keeping its changes to itself would make.
  std::string host = fs_.ReadOnlyOrigin(path);
  try {
    if (host.empty()) host = fs_.ToHostPath(path);
  } catch (const RuntimeError&) {
    Raise(err::kDatabaseNotFound, "Database file not found: " + shown);
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      Raise(err::kDatabaseNotFound, "Database file not found: " + shown);
    }
    RaiseFromErrno(errno, shown);
  }
  if (!S_ISREG(st.st_mode)) {
    Raise(err::kCannotOpenDatabase, "Database cannot be opened (not a file): " + shown);
  }
  return host;
}

std::unique_ptr<FileContent> SqliteEngine::SnapshotDatabase(std::string_view path) {
  return std::make_unique<SqliteSnapshot>(ProjectFileHost(path), std::string(path), pump_);
}

}  // namespace kav
