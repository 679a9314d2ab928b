// SPDX-License-Identifier: Apache-2.0
// test_hooks.h (internal)
//
// Points where tests force the interleavings that stress finds only by luck (a tree entry
// swapped for a link just before a walker opens, removes or re-modes it, a file cut short
// just after a loader measured it, a resolved path removed before it is checked), a file
// system that reports no entry types, and stand-ins for the system calls that tests make
// fail or move fewer bytes. All are unset in a program that does not set them; the cost is
// one load and branch at each point.
//
//   internal::g_fileTestHooks.beforeDescend = [](int dirFd, const char* name) { ... };
#ifndef ZELT_BASE_FILE_INTERNAL_TEST_HOOKS_H
#define ZELT_BASE_FILE_INTERNAL_TEST_HOOKS_H

#include <sys/types.h>

namespace ZELT {
namespace internal {

struct FileTestHooks {
  // Called by every tree walker after it has taken an entry for a directory and before it
  // opens it: dirFd is the open parent, name the entry.
  void (*beforeDescend)(int dirFd, const char* name) = nullptr;
  // Called by ForceRemoveDirectory and ChangeModeDirectory before they remove or re-mode an
  // entry that is not a directory, and by ChangeModeDirectory before it re-modes the top
  // directory (dirFd AT_FDCWD, name the path it was given).
  void (*beforeEntryChange)(int dirFd, const char* name) = nullptr;
  // Called by LoadBufferFromFile after it has measured the file and before it reads it.
  void (*afterMeasure)(const char* path) = nullptr;
  // Called by PathToRealPath after it has resolved the path and before it checks it.
  void (*afterResolve)(const char* resolved) = nullptr;
  // Makes the walkers treat every entry as if its type were not reported (DT_UNKNOWN).
  bool hideEntryTypes = false;
  // Stand-ins for read, write, close, lseek and readlink in the file content helpers (and
  // readlink of the program's own path), and for fchmod of the directories a re-mode walks.
  ssize_t (*readCall)(int fd, void* buffer, size_t count) = nullptr;
  ssize_t (*writeCall)(int fd, const void* buffer, size_t count) = nullptr;
  int (*closeCall)(int fd) = nullptr;
  off_t (*seekCall)(int fd, off_t offset, int whence) = nullptr;
  ssize_t (*readLinkCall)(const char* path, char* buffer, size_t size) = nullptr;
  int (*fchmodCall)(int fd, mode_t mode) = nullptr;
};

extern FileTestHooks g_fileTestHooks;

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_FILE_INTERNAL_TEST_HOOKS_H
