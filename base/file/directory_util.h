// SPDX-License-Identifier: Apache-2.0
/// \file directory_util.h
///
/// Path helpers over byte strings whose only delimiter is '/': the running program's path,
/// splitting a path into directory, name and extension, one trailing delimiter added or
/// removed, and resolving a path to its canonical form. Tree helpers: list every file below
/// a directory, create a directory chain, remove a tree, test for an empty tree, sum file
/// sizes and change modes.
///
///     ExtractFilePath("/a/b/c.txt");           // "/a/b/"
///     ExtractFileName("/a/b/c.txt");           // "c.txt"
///     std::vector<std::string> files;
///     GetDirFiles("/data/logs", files);        // "/data/logs/x", "/data/logs/d/y", ...
///     ForceCreateDirectory("/data/a/b/c");     // creates each missing level with 0755
///     ForceRemoveDirectory("/data/a");
///
/// A directory entry is walked as a directory only when it is one (its reported type, or
/// lstat where the file system reports none); every other entry, a symbolic link to a
/// directory too, is handled as a file. The walkers work relative to the descriptors of the
/// directories they opened and never follow a link into a subdirectory, so an entry swapped
/// for a link during a walk cannot lead it outside the tree. ForceRemoveDirectory and
/// ChangeModeDirectory never act through a link: links inside the tree are removed as links
/// or left with their targets' modes unchanged, and a top path that is a link is refused.
/// Walks are not atomic: entries others create or remove meanwhile may or may not be seen.
/// Entries whose path would be 4096 bytes or more are never acted on: such a directory is
/// not entered, such a file is listed by GetDirFiles but not measured, and removing or
/// re-moding it fails. No function keeps state.
#ifndef ZELT_BASE_FILE_DIRECTORY_UTIL_H
#define ZELT_BASE_FILE_DIRECTORY_UTIL_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zelt_export.h"

namespace ZELT {

/// The target of /proc/self/exe, or an empty string (logged) when it cannot be read.
ZELT_EXPORT std::string GetCurrentProcFullFileName();
/// That path up to and including its last '/'; empty when it holds none.
ZELT_EXPORT std::string GetCurrentProcPath();

/// The text up to and including the last '/'; empty when there is none.
ZELT_EXPORT std::string ExtractFilePath(const std::string& fileFullName);
/// The text after the last '/'; the whole text when there is none.
ZELT_EXPORT std::string ExtractFileName(const std::string& fileFullName);
/// The text after the last '.' anywhere in the text; empty when there is none.
ZELT_EXPORT std::string ExtractFileExt(const std::string& fileName);

/// The path without one trailing '/' (only one is removed).
ZELT_EXPORT std::string ExcludeTrailingPathDelimiter(const std::string& path);
/// The path with a trailing '/' ensured; an empty path stays empty.
ZELT_EXPORT std::string IncludeTrailingPathDelimiter(const std::string& path);

/// Appends the path of every non-directory entry below path, depth first in reading order.
/// The list is never cleared; directories that cannot be opened are skipped silently.
ZELT_EXPORT void GetDirFiles(const std::string& path, std::vector<std::string>& files);

/// Creates every missing level of the path with mode 0755 (less the umask); true when the
/// whole path exists afterwards.
ZELT_EXPORT bool ForceCreateDirectory(const std::string& path);

/// Removes the tree: links inside it are removed as links, never entered; a dangling link is
/// left in place (so its directory stays and the call fails). A path that is itself a link
/// is not entered: false, and nothing is removed. True when the path is gone.
ZELT_EXPORT bool ForceRemoveDirectory(const std::string& path);

/// Removes a file (or an empty directory); true also when the path does not exist.
ZELT_EXPORT bool RemoveFile(const std::string& fileName);

/// True when GetDirFiles would list nothing: a tree of empty directories is empty, and so is
/// a directory that does not exist or cannot be opened.
ZELT_EXPORT bool IsEmptyFolder(const std::string& path);

/// The sum of the sizes (following links) of every file GetDirFiles lists; entries that
/// cannot be measured add nothing, directories' own sizes are not counted.
ZELT_EXPORT uint64_t GetFolderSize(const std::string& path);

/// chmod of the path.
ZELT_EXPORT bool ChangeMode(const std::string& fileName, const mode_t& mode);
/// chmod of the path; false when it does not exist.
ZELT_EXPORT bool ChangeModeFile(const std::string& fileName, const mode_t& mode);
/// Changes the mode of every entry below path and then of path itself (children first, so
/// a mode without read or search rights does not stop the walk). Links are not followed: a
/// link inside the tree is skipped and its target keeps its mode, and a path that is itself
/// a link gives false with nothing changed. Stops (false, logged) at the first entry whose
/// mode cannot be changed, one it cannot reach for want of search permission included.
ZELT_EXPORT bool ChangeModeDirectory(const std::string& path, const mode_t& mode);

/// Resolves path (shorter than 4096 bytes) to its canonical absolute form. On failure the
/// output is unchanged, except when the resolved path turns out not to exist: then it holds
/// that path and the result is false.
ZELT_EXPORT bool PathToRealPath(const std::string& path, std::string& realPath);

}  // namespace ZELT

#endif  // ZELT_BASE_FILE_DIRECTORY_UTIL_H
