// SPDX-License-Identifier: Apache-2.0
/// \file file_util.h
///
/// Whole-file helpers: load a file (by path or by open descriptor) into a std::string or a
/// std::vector\<char>, save a string or bytes to a file, test whether a file exists, and find
/// or count a substring in a file's content. Bytes go through unchanged (no newline or
/// encoding translation).
///
///     std::string text;
///     if (LoadStringFromFile("/data/config.txt", text)) { ... }
///     SaveStringToFile("/data/out.txt", "hello\n");          // replaces the file
///     SaveStringToFile("/data/out.txt", "more\n", false);    // appends
///     int n = CountStrInFile("/data/out.txt", "HELLO", false);  // 1
///
/// No loader takes more than 32 MiB (33554432 bytes; a file of exactly that size loads). A
/// file length is held as a signed 32-bit value on every target: a length that is negative
/// or not available (a pipe, a FIFO, a kernel node) selects a read to end of file, which
/// stops with the length message one byte past the limit. A regular file too large for 32
/// bits is refused with that same message without being read.
///
/// A FIFO never makes a helper wait. A load gives the bytes queued in it when it is read
/// (nothing when no writer has it open) and stops where a read would wait for more, whether
/// the writer has gone or stays; a save opens it only when a reader has it open, and fails
/// unless all its bytes fit at once. The same holds for a pipe or FIFO passed by
/// descriptor, whether it waits or not (the caller's descriptor keeps its mode). A
/// character device that cannot seek (a terminal, the pseudo-terminal multiplexer) is a
/// stream too: read and written by path as a FIFO is, and read by descriptor while it has
/// bytes queued. A socket passed by descriptor is read while it has bytes queued and written
/// in the mode it has.
///
/// A failed load leaves the output as each function says below; failures are logged under
/// the utility label. The functions keep no state and may be called from any thread; the
/// descriptor functions move the descriptor's offset and never close it.
#ifndef ZELT_BASE_FILE_FILE_UTIL_H
#define ZELT_BASE_FILE_FILE_UTIL_H

#include <string>
#include <vector>

#include "zelt_export.h"

namespace ZELT {

/// Reads the whole file. On every failure (open, length above the limit, read error) the
/// content is left untouched; on success it holds exactly the file's bytes.
ZELT_EXPORT bool LoadStringFromFile(const std::string& filePath, std::string& content);

/// The path the descriptor refers to (the target of /proc/self/fd/\<fd>, at most 4096
/// bytes), or an empty string; a descriptor below 1 gives an empty string without a log.
ZELT_EXPORT std::string GetFileNameByFd(const int fd);

/// Opens the descriptor's file anew by its name and loads it with LoadStringFromFile; the
/// descriptor itself is not read.
ZELT_EXPORT bool LoadStringFromFdToFile(int fd, std::string& content);

/// Reads the descriptor's whole file from offset 0 and leaves the offset where the read
/// ended. An empty file returns true with the content unchanged; a kernel pseudo file that
/// reports a length of 0 (as /proc files do) gives what it holds. When the seek back or the
/// read fails, the content keeps the file's length (its bytes are not to be used). A
/// descriptor that cannot seek (a pipe, a FIFO) is read through itself from where it is,
/// replacing the content on success and leaving it untouched on failure.
ZELT_EXPORT bool LoadStringFromFd(int fd, std::string& content);

/// Writes the content to the file, replacing it (truncated) or appending, creating it with
/// the default permissions. Empty content returns true and touches nothing. False when the
/// bytes did not all reach the file (open, write or close failed, e.g. a full disk).
ZELT_EXPORT bool SaveStringToFile(const std::string& filePath, const std::string& content,
                                  bool truncated = true);

/// One write of the whole content at the descriptor's offset; a short write is a failure. A
/// pipe or FIFO takes what fits in it now (see above).
ZELT_EXPORT bool SaveStringToFd(int fd, const std::string& content);

/// Reads a file whose length cannot be learnt by seeking (device and kernel nodes) after
/// resolving its path with PathToRealPath, appending its bytes to what the vector already
/// holds. Above the limit the whole vector is emptied; after a failed resolve, open or read
/// it is left as it was.
ZELT_EXPORT bool LoadBufferFromNodeFile(const std::string& filePath, std::vector<char>& content);

/// Reads the whole file into the vector (an empty file gives an empty vector). On failure
/// the vector is left untouched, except that a length that is not available hands the
/// load to LoadBufferFromNodeFile with its rules. A kernel pseudo file whose reported length
/// says nothing of its content (0, or 4096 for a sysfs attribute) gives what it holds.
ZELT_EXPORT bool LoadBufferFromFile(const std::string& filePath, std::vector<char>& content);

/// As SaveStringToFile, for bytes.
ZELT_EXPORT bool SaveBufferToFile(const std::string& filePath, const std::vector<char>& content,
                                  bool truncated = true);

/// Whether the path exists; follows symbolic links, so a dangling link is false.
ZELT_EXPORT bool FileExists(const std::string& fileName);

/// Whether the file's content holds subStr (compared byte by byte through tolower unless
/// caseSensitive). False for an empty subStr or a file that does not load.
ZELT_EXPORT bool StringExistsInFile(const std::string& fileName, const std::string& subStr,
                                    bool caseSensitive = true);

/// Occurrences of subStr in str, left to right without overlap; 0 for an empty subStr.
ZELT_EXPORT int CountStrInStr(const std::string& str, const std::string& subStr);

/// Occurrences of subStr in the file's content; -1 for an empty subStr or a file that does
/// not load.
ZELT_EXPORT int CountStrInFile(const std::string& fileName, const std::string& subStr,
                               bool caseSensitive = true);

}  // namespace ZELT

#endif  // ZELT_BASE_FILE_FILE_UTIL_H
