// test_hooks.h (internal)
//
// Points where tests force the interleavings that stress finds only by luck: a tree entry
// swapped for a link just before a walker opens it, a file cut short just after a loader
// measured it, and a file system that reports no entry types. All are unset in a program
// that does not set them; the cost is one load and branch at each point.
//
//   internal::g_fileTestHooks.beforeDescend = [](int dirFd, const char* name) { ... };
#ifndef ZELT_BASE_FILE_INTERNAL_TEST_HOOKS_H
#define ZELT_BASE_FILE_INTERNAL_TEST_HOOKS_H

namespace ZELT {
namespace internal {

struct FileTestHooks {
  // Called by every tree walker after it has taken an entry for a directory and before it
  // opens it: dirFd is the open parent, name the entry.
  void (*beforeDescend)(int dirFd, const char* name) = nullptr;
  // Called by LoadBufferFromFile after it has measured the file and before it reads it.
  void (*afterMeasure)(const char* path) = nullptr;
  // Makes the walkers treat every entry as if its type were not reported (DT_UNKNOWN).
  bool hideEntryTypes = false;
};

extern FileTestHooks g_fileTestHooks;

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_FILE_INTERNAL_TEST_HOOKS_H
