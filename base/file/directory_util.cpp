// SPDX-License-Identifier: Apache-2.0
// Path splitting, the program's own path, canonical paths, and the tree walkers.
//
// The walkers open the top directory by the path they are given and every directory below
// it relative to its parent's descriptor, with O_NOFOLLOW: an entry that was a directory
// when it was read but is a symbolic link by the time it is opened is not entered. Files
// are removed, measured and re-moded relative to the descriptor of the directory that
// lists them, so a parent renamed or swapped for a link meanwhile cannot redirect the call
// to a file of the same name elsewhere. The walkers that change the tree (remove, re-mode)
// do not follow a top path that is a link, and re-mode entries without following links.
//
// One length rule for every entry: a walker acts only on entries that a path can name,
// shorter than 4096 bytes. A longer directory is not entered; a longer file is listed but
// not measured, and removing or re-moding it fails.
#include "file/directory_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "file/internal/file_io.h"
#include "file/internal/test_hooks.h"
#include "internal/utils_log.h"

namespace ZELT {
namespace {

// Buffers for a link target (one more byte for the terminator) and for a resolved path.
constexpr size_t PATH_BUFFER_SIZE = 4096;
constexpr mode_t NEW_DIRECTORY_MODE = 0755;
constexpr int DIRECTORY_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// How a tree walk ends: finished with every result true, finished with a false result
// from a subdirectory, or stopped at an entry that could not be handled.
enum class WalkResult { OK, FAILED, STOPPED };

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether the entry is a directory. A file system that reports no type gets an lstat, so
// such a directory is still walked and a link to one is still a link.
bool IsDirectoryEntry(int dirFd, const struct dirent* entry) {
  unsigned char type = internal::g_fileTestHooks.hideEntryTypes
                           ? static_cast<unsigned char>(DT_UNKNOWN)
                           : entry->d_type;
  if (type != DT_UNKNOWN) {
    return type == DT_DIR;
  }
  struct stat st;
  return fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
  void operator()(DIR* dir) const { (void)closedir(dir); }
};
// An open directory stream, closed (with its descriptor) when the handle goes.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle OpenDirectoryFd(int fd) {
  if (fd < 0) {
    return nullptr;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    (void)close(fd);
  }
  return DirHandle(dir);
}

// The directory the caller named; a link given as the path itself is followed.
DirHandle OpenTopDirectory(const std::string& path) {
  return OpenDirectoryFd(open(path.c_str(), DIRECTORY_OPEN_FLAGS));
}

// The directory the caller named, only when the path itself is no link: a walker that
// changes the tree must not change the tree a link points to. The trailing delimiters go,
// since a path ending in '/' would have its last link followed whatever the flags say.
DirHandle OpenTopDirectoryNoFollow(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  const std::string name = end == std::string::npos ? path : path.substr(0, end + 1);
  return OpenDirectoryFd(open(name.c_str(), DIRECTORY_OPEN_FLAGS | O_NOFOLLOW));
}

// Whether a path of that many bytes can name an entry.
bool Nameable(size_t pathLength) { return pathLength < PATH_BUFFER_SIZE; }

// A subdirectory entry, never through a link. pathLength is the length of the entry's path
// as the walk names it: a directory that no path can name (4096 bytes or more) is not
// opened, which also bounds the depth of a walk, and so its stack, whatever the tree.
DirHandle OpenSubdirectory(int parentFd, const char* name, size_t pathLength) {
  if (!Nameable(pathLength)) {
    return nullptr;
  }
  if (internal::g_fileTestHooks.beforeDescend != nullptr) {
    internal::g_fileTestHooks.beforeDescend(parentFd, name);
  }
  return OpenDirectoryFd(openat(parentFd, name, DIRECTORY_OPEN_FLAGS | O_NOFOLLOW));
}

// Whether the entry is absent as access(F_OK) says it, following links: it is gone, or it
// is a link that leads nowhere (dangling, a loop, through a file). Any other failure, as
// a directory without search permission, says nothing about the entry: it is not absent.
bool EntryAbsent(int dirFd, const char* name) {
  if (faccessat(dirFd, name, F_OK, 0) == 0) {
    return false;
  }
  return errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
}

void BeforeEntryChange(int dirFd, const char* name) {
  if (internal::g_fileTestHooks.beforeEntryChange != nullptr) {
    internal::g_fileTestHooks.beforeEntryChange(dirFd, name);
  }
}

// Calls visit(dirFd, name, pathLength) for every non-directory entry below dir, depth first
// in reading order; dirLength is the length of the directory's path with its trailing '/';
// path, when given, holds that path and, during the call, the entry's path. A false from
// visit ends the walk (and WalkFiles returns false). Subdirectories that cannot be opened
// are skipped.
template <typename Visit>
bool WalkFiles(DIR* dir, size_t dirLength, std::string* path, Visit& visit) {
  const int fd = dirfd(dir);
  bool going = true;
  while (going) {
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      break;
    }
    if (IsDotOrDotDot(entry->d_name)) {
      continue;
    }
    const size_t keep = path != nullptr ? path->size() : 0;
    if (path != nullptr) {
      path->append(entry->d_name);
    }
    const size_t entryLength = dirLength + strlen(entry->d_name);
    if (IsDirectoryEntry(fd, entry)) {
      DirHandle child = OpenSubdirectory(fd, entry->d_name, entryLength);
      if (child != nullptr) {
        if (path != nullptr) {
          path->push_back('/');
        }
        going = WalkFiles(child.get(), entryLength + 1, path, visit);
      }
    } else {
      going = visit(fd, entry->d_name, entryLength);
    }
    if (path != nullptr) {
      path->resize(keep);
    }
  }
  return going;
}

// Removes a non-directory entry as remove() would: unlink, or rmdir for a directory that
// took the entry's place since it was read.
bool RemoveEntry(int dirFd, const char* name) {
  if (unlinkat(dirFd, name, 0) == 0) {
    return true;
  }
  return errno == EISDIR && unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

// Removes a non-directory entry that exists (as access says: a dangling link does not);
// false when it exists and cannot be removed, or when no path can name it. Only a link can
// exist for unlink and not for access, so other entries are unlinked at once and access is
// asked only when that fails: one call per file instead of two.
bool RemoveIfExists(int dirFd, const struct dirent* entry, size_t pathLength) {
  if (!Nameable(pathLength)) {
    return false;
  }
  const bool mayDangle = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN ||
                         internal::g_fileTestHooks.hideEntryTypes;
  if (mayDangle && EntryAbsent(dirFd, entry->d_name)) {
    return true;
  }
  BeforeEntryChange(dirFd, entry->d_name);
  return RemoveEntry(dirFd, entry->d_name) || EntryAbsent(dirFd, entry->d_name);
}

// Re-modes a non-directory entry without following it: a link (whose own mode Linux does
// not keep) is skipped, as is an entry gone meanwhile. False when the mode cannot be
// changed, for any other reason (no search permission on the directory, no path can name
// the entry), so that an entry left as it was is never reported as changed.
bool ChangeModeEntry(int dirFd, const struct dirent* entry, size_t pathLength, mode_t mode) {
  if (!Nameable(pathLength)) {
    return false;
  }
  if (entry->d_type == DT_LNK && !internal::g_fileTestHooks.hideEntryTypes) {
    return true;
  }
  BeforeEntryChange(dirFd, entry->d_name);
  if (fchmodat(dirFd, entry->d_name, mode, AT_SYMLINK_NOFOLLOW) == 0 || errno == ENOENT) {
    return true;
  }
  // A link gives EOPNOTSUPP; so may a system that cannot re-mode without following, and
  // then a file that is not a link stays a failure.
  struct stat st;
  return errno == EOPNOTSUPP && fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

// How the results of the subdirectories make the result of their parent: the last one
// decides (a removal, whose caller then checks what is left), or any failure does.
enum class SubdirectoryResults { LAST_DECIDES, ANY_FAILURE_COUNTS };

// Goes through the entries of dir (whose path with its trailing '/' is dirLength bytes) in
// reading order: a subdirectory is handed to onDirectory with the length of its path,
// whose results decide between OK and FAILED as `results` says; any other entry to
// onOther with the length of its path, whose false stops the walk at once.
template <typename OnDirectory, typename OnOther>
WalkResult ForEachEntry(DIR* dir, size_t dirLength, SubdirectoryResults results,
                        OnDirectory onDirectory, OnOther onOther) {
  const int fd = dirfd(dir);
  bool ok = true;
  while (const struct dirent* entry = readdir(dir)) {
    if (IsDotOrDotDot(entry->d_name)) {
      continue;
    }
    const size_t entryLength = dirLength + strlen(entry->d_name);
    if (IsDirectoryEntry(fd, entry)) {
      const bool done = onDirectory(fd, entry->d_name, entryLength);
      ok = results == SubdirectoryResults::LAST_DECIDES ? done : ok && done;
    } else if (!onOther(fd, entry, entryLength)) {
      return WalkResult::STOPPED;
    }
  }
  return ok ? WalkResult::OK : WalkResult::FAILED;
}

bool RemoveSubdirectory(int parentFd, const char* name, size_t pathLength);

// Removes everything below dir; an entry that exists and cannot be removed stops the walk.
// A dangling link is skipped and stays.
WalkResult RemoveContents(DIR* dir, size_t dirLength) {
  return ForEachEntry(dir, dirLength, SubdirectoryResults::LAST_DECIDES, RemoveSubdirectory,
                      RemoveIfExists);
}

bool RemoveSubdirectory(int parentFd, const char* name, size_t pathLength) {
  DirHandle child = OpenSubdirectory(parentFd, name, pathLength);
  if (child == nullptr) {
    return false;
  }
  WalkResult result = RemoveContents(child.get(), pathLength + 1);
  child.reset();
  if (result == WalkResult::STOPPED) {
    return false;
  }
  // AT_REMOVEDIR never follows a link: one swapped in meanwhile makes this fail.
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && !EntryAbsent(parentFd, name)) {
    return false;
  }
  return result == WalkResult::OK;
}

bool ChangeModeSubdirectory(int parentFd, const char* name, size_t pathLength, mode_t mode);

// Changes the mode of everything below dir; an entry that exists and cannot be changed
// stops the walk. Links are not followed: their targets keep their modes. A subdirectory
// that could not be changed (one that cannot be opened keeps its mode and all it holds)
// fails the whole walk, whatever the subdirectories read after it give.
WalkResult ChangeModeContents(DIR* dir, size_t dirLength, mode_t mode) {
  auto onDirectory = [mode](int fd, const char* name, size_t pathLength) {
    return ChangeModeSubdirectory(fd, name, pathLength, mode);
  };
  auto onOther = [mode](int fd, const struct dirent* entry, size_t pathLength) {
    if (!ChangeModeEntry(fd, entry, pathLength, mode)) {
      UTILS_LOGE("Failed to exec ChangeMode");
      return false;
    }
    return true;
  };
  return ForEachEntry(dir, dirLength, SubdirectoryResults::ANY_FAILURE_COUNTS, onDirectory,
                      onOther);
}

bool ChangeModeSubdirectory(int parentFd, const char* name, size_t pathLength, mode_t mode) {
  DirHandle child = OpenSubdirectory(parentFd, name, pathLength);
  if (child == nullptr) {
    return false;
  }
  WalkResult result = ChangeModeContents(child.get(), pathLength + 1, mode);
  if (result == WalkResult::STOPPED) {
    return false;
  }
  bool ok = result == WalkResult::OK;
  // The directory that was walked, by its descriptor: not whatever holds its name now.
  if (internal::FChmod(dirfd(child.get()), mode) != 0) {
    UTILS_LOGE("Failed to exec ChangeMode");
    ok = false;
  }
  return ok;
}

}  // namespace

std::string GetCurrentProcFullFileName() {
  char target[PATH_BUFFER_SIZE + 1] = {0};
  ssize_t ret = internal::ReadLink("/proc/self/exe", target, PATH_BUFFER_SIZE);
  if (ret == -1) {
    UTILS_LOGE("Get proc name failed, ret is: %{public}d!", static_cast<int>(ret));
    return std::string();
  }
  return std::string(target, static_cast<size_t>(ret));
}

std::string GetCurrentProcPath() { return ExtractFilePath(GetCurrentProcFullFileName()); }

std::string ExtractFilePath(const std::string& fileFullName) {
  size_t pos = fileFullName.rfind('/');
  return pos == std::string::npos ? std::string() : fileFullName.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& fileFullName) {
  size_t pos = fileFullName.rfind('/');
  return pos == std::string::npos ? fileFullName : fileFullName.substr(pos + 1);
}

std::string ExtractFileExt(const std::string& fileName) {
  size_t pos = fileName.rfind('.');
  return pos == std::string::npos ? std::string() : fileName.substr(pos + 1);
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') {
    return path.substr(0, path.size() - 1);
  }
  return path;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (path.empty() || path.back() == '/') {
    return path;
  }
  return path + '/';
}

void GetDirFiles(const std::string& path, std::vector<std::string>& files) {
  DirHandle dir = OpenTopDirectory(path);
  if (dir == nullptr) {
    return;
  }
  try {
    std::string entryPath = IncludeTrailingPathDelimiter(path);
    auto append = [&](int, const char*, size_t) {
      files.push_back(entryPath);
      return true;
    };
    (void)WalkFiles(dir.get(), entryPath.size(), &entryPath, append);
  } catch (const std::bad_alloc&) {
    // Out of memory for the list: it keeps the entries appended so far.
  }
}

bool ForceCreateDirectory(const std::string& path) {
  // From position 1, so that the leading '/' of an absolute path gives no empty prefix.
  size_t index = 0;
  do {
    index = path.find('/', index + 1);
    const std::string subPath = index == std::string::npos ? path : path.substr(0, index);
    if (access(subPath.c_str(), F_OK) != 0 && mkdir(subPath.c_str(), NEW_DIRECTORY_MODE) != 0 &&
        errno != EEXIST) {
      return false;
    }
  } while (index != std::string::npos);
  return access(path.c_str(), F_OK) == 0;
}

bool ForceRemoveDirectory(const std::string& path) {
  DirHandle dir = OpenTopDirectoryNoFollow(path);
  if (dir == nullptr) {
    return false;
  }
  WalkResult result = RemoveContents(dir.get(), IncludeTrailingPathDelimiter(path).size());
  dir.reset();
  if (result == WalkResult::STOPPED) {
    return false;
  }
  const std::string dirPath = ExcludeTrailingPathDelimiter(path);
  if (access(dirPath.c_str(), F_OK) == 0 && remove(dirPath.c_str()) != 0) {
    return false;
  }
  if (result == WalkResult::FAILED) {
    return false;
  }
  return access(path.c_str(), F_OK) != 0;
}

bool RemoveFile(const std::string& fileName) {
  if (access(fileName.c_str(), F_OK) != 0) {
    return true;
  }
  return remove(fileName.c_str()) == 0;
}

bool IsEmptyFolder(const std::string& path) {
  DirHandle dir = OpenTopDirectory(path);
  if (dir == nullptr) {
    return true;
  }
  auto stopAtFirst = [](int, const char*, size_t) { return false; };
  return WalkFiles(dir.get(), IncludeTrailingPathDelimiter(path).size(), nullptr, stopAtFirst);
}

uint64_t GetFolderSize(const std::string& path) {
  DirHandle dir = OpenTopDirectory(path);
  if (dir == nullptr) {
    return 0;
  }
  uint64_t total = 0;
  auto add = [&total](int dirFd, const char* name, size_t pathLength) {
    struct stat st;
    if (Nameable(pathLength) && fstatat(dirFd, name, &st, 0) == 0) {
      total += static_cast<uint64_t>(st.st_size);
    }
    return true;
  };
  (void)WalkFiles(dir.get(), IncludeTrailingPathDelimiter(path).size(), nullptr, add);
  return total;
}

bool ChangeMode(const std::string& fileName, const mode_t& mode) {
  return chmod(fileName.c_str(), mode) == 0;
}

bool ChangeModeFile(const std::string& fileName, const mode_t& mode) {
  if (access(fileName.c_str(), F_OK) != 0) {
    return false;
  }
  return ChangeMode(fileName, mode);
}

bool ChangeModeDirectory(const std::string& path, const mode_t& mode) {
  DirHandle dir = OpenTopDirectoryNoFollow(path);
  if (dir == nullptr) {
    return false;
  }
  WalkResult result =
      ChangeModeContents(dir.get(), IncludeTrailingPathDelimiter(path).size(), mode);
  if (result == WalkResult::STOPPED) {
    return false;
  }
  bool ok = result == WalkResult::OK;
  BeforeEntryChange(AT_FDCWD, path.c_str());
  // The directory that was walked, by its descriptor: not whatever holds its name now.
  if (internal::FChmod(dirfd(dir.get()), mode) != 0) {
    UTILS_LOGE("Failed to exec ChangeMode");
    ok = false;
  }
  return ok;
}

bool PathToRealPath(const std::string& path, std::string& realPath) {
  if (path.empty()) {
    UTILS_LOGE("path is empty!");
    return false;
  }
  if (path.length() >= PATH_BUFFER_SIZE) {
    UTILS_LOGE("path len is error, the len is: [%{public}zu]", path.length());
    return false;
  }
  char resolved[PATH_BUFFER_SIZE] = {0};
  if (realpath(path.c_str(), resolved) == nullptr) {
    UTILS_LOGE("path to realpath error");
    return false;
  }
  realPath = resolved;
  if (internal::g_fileTestHooks.afterResolve != nullptr) {
    internal::g_fileTestHooks.afterResolve(resolved);
  }
  if (access(realPath.c_str(), F_OK) != 0) {
    UTILS_LOGE("check realpath (%{private}s) error", realPath.c_str());
    return false;
  }
  return true;
}

}  // namespace ZELT
