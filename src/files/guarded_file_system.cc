#include "files/guarded_file_system.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <tuple>

#include "locale/code_page.h"
#include "runtime/error.h"

namespace kav {
namespace {

// The path with its existing folders resolved through links (realpath of the longest existing
// head) and the rest appended as given.
std::string ResolveHost(const std::string& host) {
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

// The folder part and the name of a host path.
std::pair<std::string, std::string> SplitHost(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return {".", host};
  return {slash == 0 ? "/" : host.substr(0, slash), host.substr(slash + 1)};
}

std::string Join(std::string folder, std::string_view name) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + std::string(name);
}

// How protected files are compared: the last name without regard to case, as the file system
// matches names.
std::string Entry(const std::string& host) {
  auto [folder, name] = SplitHost(host);
  return Join(folder, FoldCase(name));
}

}  // namespace

std::string GuardedFileSystem::Resolved(std::string_view path,
                                        std::unordered_map<std::string, std::string>* folders) {
  // The folder is mapped, not the file: a file system may keep a file's content elsewhere (a dry
  // run's overlay), but its folder is where the write lands. The entry itself is not followed: a
  // write replaces a link, it does not go through it.
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const size_t cut = path.find_last_of("\\/");
  std::string folder_host, name;
  try {
    if (cut == std::string_view::npos) {
      std::tie(folder_host, name) = SplitHost(target().ToHostPath(path));
    } else {
      folder_host = target().ToHostPath(path.substr(0, cut + 1));
      name = std::string(path.substr(cut + 1));
    }
  } catch (const RuntimeError&) {
    return {};
  }
  if (folders == nullptr) return Join(ResolveHost(folder_host), name);
  auto [it, made] = folders->try_emplace(folder_host);
  if (made) it->second = ResolveHost(folder_host);
  return Join(it->second, name);
}

void GuardedFileSystem::Protect(const std::vector<std::string>& files) {
  // The files of a project mostly share a few folders: each is resolved once.
  std::unordered_map<std::string, std::string> folders;
  for (const std::string& file : files) {
    const std::string host = Resolved(file, &folders);
    if (host.empty()) continue;
    protected_.insert(Entry(host));
    // A file of the single project that is a link protects what it leads to as well (any other
    // is where its resolved folder says).
    struct stat st {};
    char buffer[PATH_MAX];
    if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::realpath(host.c_str(), buffer) != nullptr) {
      protected_.insert(Entry(buffer));
    }
  }
}

void GuardedFileSystem::KeepWritesInside(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::string host;
    try {
      host = target().ToHostPath(folder);
    } catch (const RuntimeError&) {
      continue;
    }
    std::string root = ResolveHost(host);
    if (root.empty() || root.back() != '/') root += '/';
    roots_.push_back(root);
  }
}

void GuardedFileSystem::Reset() {
  protected_.clear();
  roots_.clear();
}

void GuardedFileSystem::CheckWrite(std::string_view path, bool follows_links) {
  if (protected_.empty() && roots_.empty()) return;
  const std::string host = Resolved(path);
  if (host.empty()) return;
  std::string reached = host;
  if (follows_links) {
    char buffer[PATH_MAX];
    if (::realpath(host.c_str(), buffer) != nullptr) reached = buffer;
  }
  if (protected_.contains(Entry(host)) || protected_.contains(Entry(reached))) {
    Raise(err::kPermissionDenied,
          "Permission denied: " + std::string(path) + " is a file of the single project");
  }
  if (roots_.empty()) return;
  for (const std::string& root : roots_) {
    if ((reached + "/").starts_with(root)) return;
  }
  Raise(err::kPermissionDenied, "Permission denied: " + std::string(path) +
                                    " lies outside the target directories (a link leads there)");
}

void GuardedFileSystem::SetAttributes(std::string_view path, uint32_t attributes) {
  CheckWrite(path, true);
  FileSystemWrapper::SetAttributes(path, attributes);
}

void GuardedFileSystem::CopyFile(std::string_view source, std::string_view target) {
  CheckWrite(target);
  FileSystemWrapper::CopyFile(source, target);
}

void GuardedFileSystem::DeleteFile(std::string_view path) {
  CheckWrite(path);
  FileSystemWrapper::DeleteFile(path);
}

void GuardedFileSystem::CreateFolder(std::string_view path) {
  CheckWrite(path);
  FileSystemWrapper::CreateFolder(path);
}

void GuardedFileSystem::WriteFile(std::string_view path, std::string_view bytes) {
  CheckWrite(path);
  FileSystemWrapper::WriteFile(path, bytes);
}

void GuardedFileSystem::WriteFileFrom(std::string_view path, FileContent& content) {
  CheckWrite(path);
  FileSystemWrapper::WriteFileFrom(path, content);
}

void GuardedFileSystem::RemoveStaleTemporaries(std::string_view folder) {
  // Removes only the port's own leftovers, but not in a folder the conversion may not write.
  try {
    CheckWrite(std::string(folder) + "\\~kav-leftover");
  } catch (const RuntimeError&) {
    return;
  }
  FileSystemWrapper::RemoveStaleTemporaries(folder);
}

}  // namespace kav
