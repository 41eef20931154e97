#include "files/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/posix_io.h"
#include "runtime/error.h"

namespace kav {
namespace {

class FlockedFolder : public FolderLock {
 public:
  explicit FlockedFolder(int fd) : fd_(fd) {}
  ~FlockedFolder() override {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
  }
  FlockedFolder(const FlockedFolder&) = delete;
  FlockedFolder& operator=(const FlockedFolder&) = delete;

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FolderLock> FileSystem::TryLockFolder(std::string_view folder) {
  std::string host;
  try {
    host = ToHostPath(folder);
  } catch (const std::exception&) {
    return std::make_unique<FolderLock>();
  }
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::make_unique<FolderLock>();
  // The lock lives with this open description: a second one, even in this process, is refused.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return nullptr;
    return std::make_unique<FolderLock>();
  }
  return std::make_unique<FlockedFolder>(fd);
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
