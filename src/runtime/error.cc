/*
 * Sorts the errno of a failed host call into a few numbered run-time errors and throws the match.
 * Every branch ends in Raise, which does not return, so the case groups need no break and cannot
 * fall into each other.
 */
#include "runtime/error.h"

#include <cerrno>
#include <cstring>

namespace kav {

void RaiseFromErrno(int e, const std::string& what) {
  switch (e) {
    case ENOENT:
      Raise(err::kFileNotFound, "File not found: " + what);
    case ENOTDIR:
      Raise(err::kPathNotFound, "Path not found: " + what);
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      Raise(err::kPermissionDenied, "Permission denied: " + what);
    case EEXIST:
      Raise(err::kFileExists, "File already exists: " + what);
    case ENOSPC:
    case EDQUOT:
      Raise(err::kDiskFull, "Disk full: " + what);
    case EIO:
      Raise(err::kDeviceIo, "Device I/O error: " + what);
    case ENOMEM:
      Raise(err::kOutOfMemory, "Out of memory: " + what);
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP:
      Raise(err::kPathFileAccess, "Path/File access error: " + what);
    default:
      // Many errno values share this number, so the system's own text is added to tell them apart.
      Raise(err::kPathFileAccess,
            "Path/File access error: " + what + " (" + std::strerror(e) + ")");
  }
}

}  // namespace kav
