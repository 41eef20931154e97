#include "platform/guarded_file_system.h"

#include <climits>
#include <cstdlib>

#include "platform/error.h"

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

}  // namespace

std::string GuardedFileSystem::Resolved(std::string_view path) {
  std::string host;
  try {
    host = target().ToHostPath(path);
  } catch (const RuntimeError&) {
    return {};
  }
  // The entry itself is not followed: a write replaces a link, it does not go through it.
  auto [folder, name] = SplitHost(host);
  std::string resolved = ResolveHost(folder);
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  return resolved + name;
}

void GuardedFileSystem::Protect(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::string entry = Resolved(file);
    if (entry.empty()) continue;
    protected_.insert(entry);
    // A file of the single project that is a link protects what it leads to as well.
    char buffer[PATH_MAX];
    if (::realpath(entry.c_str(), buffer) != nullptr) protected_.insert(buffer);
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
  const std::string entry = Resolved(path);
  if (entry.empty()) return;
  std::string reached = entry;
  if (follows_links) {
    char buffer[PATH_MAX];
    if (::realpath(entry.c_str(), buffer) != nullptr) reached = buffer;
  }
  if (protected_.contains(entry) || protected_.contains(reached)) {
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

void GuardedFileSystem::RenameFile(std::string_view from, std::string_view to) {
  CheckWrite(from);
  CheckWrite(to);
  FileSystemWrapper::RenameFile(from, to);
}

void GuardedFileSystem::CreateFolder(std::string_view path) {
  CheckWrite(path);
  FileSystemWrapper::CreateFolder(path);
}

void GuardedFileSystem::WriteFile(std::string_view path, std::string_view bytes) {
  CheckWrite(path);
  FileSystemWrapper::WriteFile(path, bytes);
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
