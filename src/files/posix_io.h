// POSIX file I/O shared by the Linux implementations of the ports: descriptors that close
// themselves, whole reads and writes, and the replacement of a file as a whole.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kav {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void Reset(int fd);
  // Closes now, reporting the error of close (a delayed write error may only show here).
  int Close();
  // Hands the descriptor over to the caller, who closes it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// An open folder listing, closed when it goes out of scope.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Every error below is raised through RaiseFromErrno, naming `what`.

// Writes all of `bytes` to `fd`.
void WriteAll(int fd, std::string_view bytes, const std::string& what);
// Reads `fd` to its end; `size_hint` is the size expected, if known.
std::string ReadAll(int fd, const std::string& what, size_t size_hint = 0);
// The whole file at the host path `path`; nullopt when it does not exist.
std::optional<std::string> ReadWhole(const std::string& path, const std::string& what);

// The host path `host` with its existing folders resolved through links (realpath of the longest
// existing head) and the rest appended as given; `host` itself when no part of it exists.
std::string ResolvedHostPath(const std::string& host);

// The name under which a file is written before it replaces `target_name` in the same folder:
// "~kav-<target name>.<pid>.<8 hex digits>.tmp", the target's name cut short (on a UTF-8
// character boundary) when the whole would not fit into one component.
std::string TemporaryNameFor(std::string_view target_name);
// The process that writes the temporary `name`, if it is a name TemporaryNameFor makes.
std::optional<pid_t> TemporaryOwner(std::string_view name);
// Whether `name` is a temporary that TemporaryNameFor(target_name) may have made.
bool IsTemporaryFor(std::string_view name, std::string_view target_name);

// How ReplaceFile writes.
struct Replacement {
  // No file of the name exists now: it is then written as an unnamed file in the folder
  // (O_TMPFILE) and linked in whole.
  bool is_new = false;
  // The file's permissions; without, 0666 less the umask.
  std::optional<mode_t> mode;
  // Syncs the file and then the folder, so that the new content survives a power loss.
  bool durable = false;
  // Always under a temporary name, never as an unnamed file: for content that another opener
  // (a database engine) writes through the name.
  bool named = false;
};

// Writes the file `name` of the host folder `folder` as a whole: `fill(fd)` writes the content
// into a file that takes the name only once it is complete, so that no reader ever sees part of
// it. An existing file (or a new one on a file system without unnamed files) is replaced by
// renaming TemporaryNameFor(name) over it. On failure (what `fill` raises, or an error here) the
// old file, or none, stays as it was and nothing is left behind.
void ReplaceFile(const std::string& folder, const std::string& name, const Replacement& how,
                 const std::function<void(int fd)>& fill, const std::string& what);
// The same, telling `fill` also the host path of the named temporary (with how.named; empty
// for an unnamed file). Files "<temporary>-journal" that `fill` leaves are removed with it.
void ReplaceFile(const std::string& folder, const std::string& name, const Replacement& how,
                 const std::function<void(int fd, const std::string& temporary)>& fill,
                 const std::string& what);
// The same in the folder `folder` relative to the open folder `dir` ("." for `dir` itself;
// AT_FDCWD and a host path for ReplaceFile): the kernel then walks no long path for the unnamed
// file and its link. The temporary's path given to `fill` is relative to `dir` too.
// `unnamed`: the file to write, as OpenUnnamed gave it for the same folder and `how` (it is then
// closed here whatever happens); -1 to open it here.
void ReplaceFileIn(int dir, const std::string& folder, const std::string& name,
                   const Replacement& how,
                   const std::function<void(int fd, const std::string& temporary)>& fill,
                   const std::string& what, int unnamed = -1);
// The unnamed file that ReplaceFileIn writes a new file of `how` into, opened ahead: -1 (errno
// set) when there is none to be had, ReplaceFileIn then finding why or another way.
int OpenUnnamed(int dir, const std::string& folder, const Replacement& how);

}  // namespace kav
