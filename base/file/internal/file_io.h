// SPDX-License-Identifier: Apache-2.0
// file_io.h (internal)
//
// The system calls of the file helpers that tests need to fail or cut short on purpose
// (a read or write that moves fewer bytes than asked, a failed close, seek or re-mode, an
// unreadable link), and the thread-safe text of an error number. Each call goes to the system
// unless a test has set its stand-in in internal::g_fileTestHooks.
//
//   ssize_t n = internal::Read(fd, buffer, size);
//   std::string why = internal::ErrorText(errno);   // "No space left on device"
#ifndef ZELT_BASE_FILE_INTERNAL_FILE_IO_H
#define ZELT_BASE_FILE_INTERNAL_FILE_IO_H

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "file/internal/test_hooks.h"

namespace ZELT {
namespace internal {

inline ssize_t Read(int fd, void* buffer, size_t count) {
  auto call = g_fileTestHooks.readCall;
  return call != nullptr ? call(fd, buffer, count) : read(fd, buffer, count);
}

inline ssize_t Write(int fd, const void* buffer, size_t count) {
  auto call = g_fileTestHooks.writeCall;
  return call != nullptr ? call(fd, buffer, count) : write(fd, buffer, count);
}

inline int Close(int fd) {
  auto call = g_fileTestHooks.closeCall;
  return call != nullptr ? call(fd) : close(fd);
}

inline off_t Seek(int fd, off_t offset, int whence) {
  auto call = g_fileTestHooks.seekCall;
  return call != nullptr ? call(fd, offset, whence) : lseek(fd, offset, whence);
}

inline ssize_t ReadLink(const char* path, char* buffer, size_t size) {
  auto call = g_fileTestHooks.readLinkCall;
  return call != nullptr ? call(path, buffer, size) : readlink(path, buffer, size);
}

inline int FChmod(int fd, mode_t mode) {
  auto call = g_fileTestHooks.fchmodCall;
  return call != nullptr ? call(fd, mode) : fchmod(fd, mode);
}

// strerror_r comes in two forms: the GNU one returns the text (in the buffer or not), the
// XSI one returns 0 and fills the buffer. Overloads on the result take either.
inline const char* PickErrorText(const char* text, const char*) { return text; }
inline const char* PickErrorText(int result, const char* buffer) {
  return result == 0 || buffer[0] != '\0' ? buffer : "Unknown error";
}

// The system's text for the error number. Unlike strerror, no other thread can overwrite it.
inline std::string ErrorText(int error) {
  char buffer[128] = {0};
  return PickErrorText(strerror_r(error, buffer, sizeof(buffer)), buffer);
}

}  // namespace internal
}  // namespace ZELT

#endif  // ZELT_BASE_FILE_INTERNAL_FILE_IO_H
