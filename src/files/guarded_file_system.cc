#include "files/guarded_file_system.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "files/posix_io.h"
#include "locale/code_page.h"
#include "runtime/error.h"

namespace kav {
namespace {

// The folder part and the name of a host path.
std::pair<std::string, std::string> SplitHost(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return {".", host};
  return {slash == 0 ? "/" : host.substr(0, slash), host.substr(slash + 1)};
}

// One allocation: a check joins a few of these for every file a conversion writes.
std::string Join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (folder.empty() || folder.back() != '/') out += '/';
  out.append(name);
  return out;
}

// How protected files are compared: the last name without regard to case, as the file system
// matches names.
std::string Entry(const std::string& host) {
  auto [folder, name] = SplitHost(host);
  return Join(folder, FoldCase(name));
}

// Whether the host path `path` is the folder `root` (which ends in "/") or lies inside it.
bool InsideRoot(std::string_view path, std::string_view root) {
  return path.starts_with(root) || (path.size() + 1 == root.size() && root.starts_with(path));
}

std::string_view WithoutTrailingSeparators(std::string_view path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return path;
}

// A path that names the same entry whatever the current directory is: "X:\..." or "\\srv\...".
bool IsFixedPath(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && path[1] == ':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

// A name as the file system stores it: trailing blanks and dots are dropped.
std::string_view StoredName(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  return name;
}

// The names in the host folder `folder` that are links, or whose kind the listing does not
// tell; none when it cannot be listed.
std::optional<std::unordered_set<std::string>> LinksIn(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::unordered_set<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) names.insert(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

// From this many protected files in one folder on, the folder is listed rather than each file
// looked at.
constexpr size_t kListedFolderFiles = 16;

// Folders resolved for writes that are kept at most; more are forgotten all at once.
constexpr size_t kKnownFoldersKept = 4096;

}  // namespace

GuardedFileSystem::Written GuardedFileSystem::ResolvedForWrite(std::string_view path) {
  path = WithoutTrailingSeparators(path);
  const size_t cut = path.find_last_of("\\/");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (cut == std::string_view::npos || !IsFixedPath(path) || StoredName(name).empty()) {
    return {{}, Resolved(path), {}};
  }
  const std::string_view folder = path.substr(0, cut + 1);
  struct stat st {};
  auto known = folders_.find(folder);
  if (known != folders_.end() && !StillHolds(known->second)) {
    folders_.erase(known);
    known = folders_.end();
  }
  if (known == folders_.end()) {
    std::string folder_host;
    try {
      folder_host = target().ToHostPath(folder);
    } catch (const RuntimeError&) {
      return {};
    }
    std::string resolved = ResolvedHostPath(folder_host);
    Written written{
        Join(FoldCase(folder_host), FoldCase(StoredName(name))), Join(resolved, name), {}};
    KnownFolder entry{folder_host, FoldCase(folder_host), std::move(resolved), {}, 0, 0};
    if (::stat(folder_host.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return written;
    } else {
      // A folder still to be made (or only a dry run's) is known by the existing folder it is
      // to be made in: while that stays and the folder is still missing, it resolves alike.
      if (errno != ENOENT) return written;
      entry.head = folder_host;
      while (true) {
        const size_t slash = entry.head.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return written;
        entry.head.resize(slash);
        if (::stat(entry.head.c_str(), &st) == 0) break;
        if (errno != ENOENT) return written;
      }
      if (!S_ISDIR(st.st_mode)) return written;
    }
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    if (folders_.size() >= kKnownFoldersKept) folders_.clear();
    folders_.emplace(std::string(folder), std::move(entry));
    return written;
  }
  // The name is folded once: the stored name's fold is the entry's too, unless the name as
  // given ends in blanks or dots.
  const KnownFolder& folder_known = known->second;
  const std::string_view stored = StoredName(name);
  std::string folded_name = FoldCase(stored);
  Written written{
      Join(folder_known.folded_host, folded_name), Join(folder_known.resolved, name), {}};
  written.entry = Join(folder_known.resolved,
                       stored.size() == name.size() ? std::move(folded_name) : FoldCase(name));
  return written;
}

bool GuardedFileSystem::StillHolds(const KnownFolder& known) {
  struct stat st {};
  if (!known.head.empty()) {
    if (::stat(known.host.c_str(), &st) == 0 || errno != ENOENT) return false;
    if (::stat(known.head.c_str(), &st) != 0) return false;
  } else if (::stat(known.host.c_str(), &st) != 0) {
    return false;
  }
  return st.st_dev == known.device && st.st_ino == known.inode;
}

void GuardedFileSystem::ForgetBelow(const Written& written) {
  if (folders_.empty()) return;
  if (written.folded_host.empty()) {
    folders_.clear();
    return;
  }
  const std::string_view replaced = written.folded_host;
  std::erase_if(folders_, [&](const auto& entry) {
    const std::string& folded = entry.second.folded_host;
    return folded.starts_with(replaced) &&
           (folded.size() == replaced.size() || folded[replaced.size()] == '/');
  });
}

std::string GuardedFileSystem::Resolved(std::string_view path) {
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
  return Join(ResolvedHostPath(folder_host), name);
}

void GuardedFileSystem::Protect(const std::vector<std::string>& files) {
  folders_.clear();
  // The files of a project mostly share a few folders: each is resolved once, by the folder as
  // given (its mapping is a path lookup of its own).
  struct Folder {
    std::string resolved;  // empty: its drive is not mapped
    size_t files = 0;
    // From a listing of the folder, when it holds many of the files: the names that are links
    // or whose kind the listing does not tell.
    std::optional<std::unordered_set<std::string>> maybe_links;
    bool listed = false;
  };
  std::map<std::string, Folder, std::less<>> folders;
  std::vector<std::pair<Folder*, std::string_view>> named;  // each file's folder and name
  named.reserve(files.size());
  protected_.reserve(protected_.size() + files.size());
  Folder* last = nullptr;
  std::string_view last_folder;
  for (const std::string& file : files) {
    std::string_view path = WithoutTrailingSeparators(file);
    const size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos) {
      const std::string host = Resolved(path);
      if (host.empty()) continue;
      protected_.insert(Entry(host));
      ProtectWhereItLeads(host);
      continue;
    }
    const std::string_view folder = path.substr(0, cut + 1);
    if (last == nullptr || folder != last_folder) {
      auto it = folders.find(folder);
      if (it == folders.end()) {
        Folder made;
        try {
          made.resolved = ResolvedHostPath(target().ToHostPath(folder));
        } catch (const RuntimeError&) {
        }
        it = folders.emplace(std::string(folder), std::move(made)).first;
      }
      last = &it->second;
      last_folder = folder;
    }
    if (last->resolved.empty()) continue;
    const std::string_view name = path.substr(cut + 1);
    // As Entry() compares: the folder as resolved, the name without regard to case.
    protected_.insert(Join(last->resolved, FoldCase(name)));
    ++last->files;
    named.emplace_back(last, name);
  }
  for (const auto& [folder, name] : named) {
    if (folder->files >= kListedFolderFiles && !folder->listed) {
      folder->maybe_links = LinksIn(folder->resolved);
      folder->listed = true;
    }
    if (folder->maybe_links &&
        (folder->maybe_links->empty() || !folder->maybe_links->contains(std::string(name)))) {
      continue;
    }
    ProtectWhereItLeads(Join(folder->resolved, name));
  }
}

void GuardedFileSystem::ProtectWhereItLeads(const std::string& host) {
  // A file of the single project that is a link protects what it leads to as well (any other
  // is where its resolved folder says).
  struct stat st {};
  char buffer[PATH_MAX];
  if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::realpath(host.c_str(), buffer) != nullptr) {
    protected_.insert(Entry(buffer));
  }
}

void GuardedFileSystem::KeepWritesInside(const std::vector<std::string>& folders) {
  folders_.clear();
  for (const std::string& folder : folders) {
    std::string host;
    try {
      host = target().ToHostPath(folder);
    } catch (const RuntimeError&) {
      continue;
    }
    std::string root = ResolvedHostPath(host);
    if (root.empty() || root.back() != '/') root += '/';
    roots_.push_back(root);
  }
}

void GuardedFileSystem::Reset() {
  protected_.clear();
  roots_.clear();
  folders_.clear();
}

void GuardedFileSystem::CheckWrite(std::string_view path, bool follows_links) {
  Check(path, follows_links);
}

GuardedFileSystem::Written GuardedFileSystem::Check(std::string_view path, bool follows_links) {
  if (protected_.empty() && roots_.empty()) return {};
  Written written = ResolvedForWrite(path);
  const std::string& host = written.resolved;
  if (host.empty()) return written;
  std::string followed;
  if (follows_links) {
    char buffer[PATH_MAX];
    if (::realpath(host.c_str(), buffer) != nullptr) followed = buffer;
  }
  const std::string& reached = followed.empty() ? host : followed;
  if (protected_.contains(written.entry.empty() ? Entry(host) : written.entry) ||
      (reached != host && protected_.contains(Entry(reached)))) {
    Raise(err::kPermissionDenied,
          "Permission denied: " + std::string(path) + " is a file of the single project");
  }
  if (roots_.empty()) return written;
  for (const std::string& root : roots_) {
    if (InsideRoot(reached, root)) return written;
  }
  Raise(err::kPermissionDenied, "Permission denied: " + std::string(path) +
                                    " lies outside the target directories (a link leads there)");
}

void GuardedFileSystem::SetAttributes(std::string_view path, uint32_t attributes) {
  ForgetBelow(Check(path, true));
  FileSystemWrapper::SetAttributes(path, attributes);
}

void GuardedFileSystem::CopyFile(std::string_view source, std::string_view target) {
  ForgetBelow(Check(target));
  FileSystemWrapper::CopyFile(source, target);
}

bool GuardedFileSystem::CopyFileIfExists(std::string_view source, std::string_view target,
                                         const std::function<void()>& found) {
  return FileSystemWrapper::target().CopyFileIfExists(source, target, [&] {
    ForgetBelow(Check(target));
    if (found) found();
  });
}

void GuardedFileSystem::CopyFilesIfExist(std::span<CopyRequest> copies,
                                         const std::function<void(size_t)>& found) {
  FileSystemWrapper::target().CopyFilesIfExist(copies, [&](size_t i) {
    ForgetBelow(Check(copies[i].target));
    if (found) found(i);
  });
}

void GuardedFileSystem::DeleteFile(std::string_view path) {
  CheckWrite(path);
  folders_.clear();
  FileSystemWrapper::DeleteFile(path);
}

void GuardedFileSystem::CreateFolder(std::string_view path) {
  CheckWrite(path);
  folders_.clear();
  FileSystemWrapper::CreateFolder(path);
}

void GuardedFileSystem::WriteFile(std::string_view path, std::string_view bytes) {
  ForgetBelow(Check(path));
  FileSystemWrapper::WriteFile(path, bytes);
}

void GuardedFileSystem::WriteFileFrom(std::string_view path, FileContent& content) {
  ForgetBelow(Check(path));
  FileSystemWrapper::WriteFileFrom(path, content);
}

void GuardedFileSystem::RemoveStaleTemporaries(std::string_view folder) {
  // Removes only the port's own leftovers, but not in a folder the conversion may not write.
  try {
    CheckWrite(std::string(folder) + "\\~kav-leftover");
  } catch (const RuntimeError&) {
    return;
  }
  folders_.clear();
  FileSystemWrapper::RemoveStaleTemporaries(folder);
}

}  // namespace kav
