// SPDX-License-Identifier: Apache-2.0
// Whole-file loads and saves, existence tests and substring searches in file content.
//
// Loads read in large blocks straight into an output sized once from the measured length;
// a length that is not known grows the output by doubling. Whatever a seek reports, no
// load takes more than MAX_FILE_LENGTH bytes: a length known to be above it is refused
// before anything is read, and the read to end of file stops one byte past it. Saves go
// through the descriptor and report every failed write and close, so a full disk is a
// failure and never a silent loss.
//
// Nothing waits on a FIFO (or a socket, or a terminal): files are opened without waiting
// for a peer, and such a stream is read only while it has bytes queued, written only while
// it has room.
#include "file/file_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "file/directory_util.h"
#include "file/internal/file_io.h"
#include "file/internal/test_hooks.h"
#include "internal/utils_log.h"

namespace ZELT {
namespace internal {
FileTestHooks g_fileTestHooks;
}  // namespace internal

namespace {

// 32 MiB: the most any loader takes. A file of exactly this length loads.
constexpr int32_t MAX_FILE_LENGTH = 0x2000000;
// First block of a read whose length is not known (kernel nodes are mostly far smaller).
constexpr size_t UNKNOWN_LENGTH_BLOCK = 16 * 1024;
// A link target takes at most this many bytes; the buffer keeps one more for the end.
constexpr size_t LINK_TARGET_MAX = 4096;
// The stream open modes that SaveBufferToFile names in its open failure: write, truncate
// and binary, or write, append and binary.
constexpr int BUFFER_MODE_TRUNCATE = 52;
constexpr int BUFFER_MODE_APPEND = 21;

// Closes the descriptor it holds when it goes out of scope.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) {
      (void)internal::Close(fd_);
    }
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) {
      (void)internal::Close(fd_);
    }
    fd_ = fd;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return internal::Close(fd) == 0;
  }

 private:
  int fd_;
};

// What the open learnt of the file.
struct OpenedFile {
  // A FIFO or socket (or a file that could not be told): read only while it has bytes
  // queued, written only while it has room.
  bool stream = true;
  // A regular file that reports a length (size), which then needs no seek to learn.
  bool sized = false;
  off_t size = 0;
};

// Whether the open descriptor is a character device that cannot seek: a terminal, the
// pseudo-terminal multiplexer (which anyone may open), an input event device. Like a FIFO
// it is a stream: a read waits for input that may never come.
bool IsStreamDevice(int fd, const struct stat& st) {
  return S_ISCHR(st.st_mode) && lseek(fd, 0, SEEK_CUR) == -1 && errno == ESPIPE;
}

// Opens the file without waiting for a peer: an open by name of a FIFO that nobody else
// has open would otherwise wait for ever. A stream (a FIFO, a socket, a character device
// that cannot seek) keeps the non-blocking mode; any other device gets the usual blocking
// mode back; on a regular file the mode has no effect and stays. A terminal never becomes
// the caller's controlling terminal. -1 when the open fails.
int OpenNoWait(const std::string& path, int flags, OpenedFile& file) {
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    return fd;
  }
  file.stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || IsStreamDevice(fd, st);
  file.sized = S_ISREG(st.st_mode) && st.st_size > 0;
  file.size = st.st_size;
  if (!file.stream && !S_ISREG(st.st_mode)) {
    const int fileFlags = fcntl(fd, F_GETFL);
    if (fileFlags != -1) {
      (void)fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    }
  }
  return fd;
}

// Whether the caller's descriptor is a stream, read only while it has bytes queued.
bool IsStream(int fd) {
  struct stat st;
  return fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
         IsStreamDevice(fd, st);
}

// The length logged for a file refused because it is too long. A length past 32 bits is no
// length for a signed 32-bit value: it is reported as the count a read to end of file
// stops at, one byte past the limit, the same on every target.
long RefusedLength(off_t end) {
  return end > static_cast<off_t>(INT32_MAX) ? static_cast<long>(MAX_FILE_LENGTH) + 1
                                             : static_cast<long>(end);
}

// The descriptor's length for the size check: its end offset, or -1 when it has none (it
// cannot seek, or it is no regular file and its end offset is past 32 bits, as the hash
// offset some file systems give a directory). A regular file past 32 bits keeps its
// length, so that it is refused without being read.
off_t SeekEnd(int fd) {
  const off_t end = internal::Seek(fd, 0, SEEK_END);
  if (end > static_cast<off_t>(INT32_MAX)) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      return -1;
    }
  }
  return end;
}

enum class Measure { OK, OPEN_FAILED, TOO_LONG };

// Opens the file for reading into fd and measures it: end is the length of a regular file
// that reports one (from the open descriptor, whose offset stays at 0), else the end
// offset (-1 when the file cannot seek). The open failure is logged here, the length
// failure by the caller. Only LoadStringFromFile shows the path in public.
Measure OpenMeasured(const std::string& path, bool publicPath, FdGuard& fd, off_t& end,
                     OpenedFile& file) {
  fd.Reset(OpenNoWait(path, O_RDONLY, file));
  if (!fd.Valid()) {
    if (publicPath) {
      UTILS_LOGE("open file failed! filePath:%{public}s", path.c_str());
    } else {
      UTILS_LOGE("open file failed! filePath:%{private}s", path.c_str());
    }
    return Measure::OPEN_FAILED;
  }
  end = file.sized ? file.size : SeekEnd(fd.Get());
  return end > static_cast<off_t>(MAX_FILE_LENGTH) ? Measure::TOO_LONG : Measure::OK;
}

void LogLengthRefused(off_t end) {
  UTILS_LOGE("invalid file length(%{public}ld)!", RefusedLength(end));
}

void LogReadError(int err) {
  UTILS_LOGE("read file failed!errno:%{public}d, err:%{public}s", err,
             internal::ErrorText(err).c_str());
}

template <typename Buffer>
bool TryResize(Buffer& buffer, size_t size) {
  try {
    buffer.resize(size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Reads up to count bytes, going on after short reads; the bytes read, or -1 on an error.
ssize_t ReadFull(int fd, char* data, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = internal::Read(fd, data + got, count - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Whether a stream has nothing queued now (its writers may still send more later).
bool NothingQueued(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

enum class ReadStatus { OK, TOO_LONG, READ_ERROR };

// Appends everything from the descriptor's offset to end of file to out; a stream ends
// where it has nothing queued. expected is the measured length (-1 when not known): the
// output is then sized once, with one byte more, so that a file still at that length
// ends in a read that stops short of the ask, and one that has grown is read on. At most
// MAX_FILE_LENGTH + 1 bytes are taken, which tells "exactly at the limit" from "above it". After
// TOO_LONG the output holds the bytes taken; after READ_ERROR (errno in err) it is as it was.
template <typename Buffer>
ReadStatus ReadToEnd(int fd, off_t expected, bool stream, Buffer& out, int& err) {
  const size_t base = out.size();
  const size_t cap = static_cast<size_t>(MAX_FILE_LENGTH) + 1;
  size_t window = expected > 0 ? std::min(static_cast<size_t>(expected) + 1, cap)
                               : std::min(UNKNOWN_LENGTH_BLOCK, cap);
  size_t got = 0;
  if (!TryResize(out, base + window)) {
    err = ENOMEM;
    return ReadStatus::READ_ERROR;
  }
  for (;;) {
    if (got == window) {
      if (window == cap) {
        break;
      }
      window = std::min(window * 2, cap);
      if (!TryResize(out, base + window)) {
        out.resize(base);
        err = ENOMEM;
        return ReadStatus::READ_ERROR;
      }
    }
    if (stream && NothingQueued(fd)) {
      break;
    }
    const size_t asked = window - got;
    ssize_t n = internal::Read(fd, &out[base + got], asked);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (stream && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      }
      err = errno;
      out.resize(base);
      return ReadStatus::READ_ERROR;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
    // A file that is no stream and has given its measured length in a read that stopped
    // short of what was asked has met its end: a further read would only return 0.
    if (!stream && expected > 0 && got == static_cast<size_t>(expected) &&
        static_cast<size_t>(n) < asked) {
      break;
    }
  }
  out.resize(base + got);
  return got > static_cast<size_t>(MAX_FILE_LENGTH) ? ReadStatus::TOO_LONG : ReadStatus::OK;
}

// ReadToEnd with the loaders' failure lines: the length refused one byte past the limit,
// or the read's error.
template <typename Buffer>
bool ReadToEndOrLog(int fd, off_t expected, bool stream, Buffer& out) {
  int err = 0;
  switch (ReadToEnd(fd, expected, stream, out, err)) {
    case ReadStatus::TOO_LONG:
      LogLengthRefused(static_cast<off_t>(MAX_FILE_LENGTH) + 1);
      return false;
    case ReadStatus::READ_ERROR:
      LogReadError(err);
      return false;
    case ReadStatus::OK:
      break;
  }
  return true;
}

// Writes all bytes, going on after short writes; false on an error or a write that takes
// nothing (a stream with no room left fails with EAGAIN).
bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = internal::Write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

enum class SaveStatus { OK, OPEN_FAILED, WRITE_FAILED };

// Creates (default permissions) and replaces or appends to the file. The close is part of
// the write: some file systems report a failed write-back only there. A FIFO is opened
// only when a reader has it open, and takes only what fits in it now.
SaveStatus WriteWholeFile(const std::string& path, const char* data, size_t size, bool truncated) {
  const int flags = O_WRONLY | O_CREAT | (truncated ? O_TRUNC : O_APPEND);
  OpenedFile file;
  FdGuard fd(OpenNoWait(path, flags, file));
  if (!fd.Valid()) {
    return SaveStatus::OPEN_FAILED;
  }
  bool written = WriteAll(fd.Get(), data, size);
  bool closed = fd.Close();
  return written && closed ? SaveStatus::OK : SaveStatus::WRITE_FAILED;
}

void LogWriteFailure(const std::string& path, const char* content) {
  UTILS_LOGE("write content to file failed!file:%{private}s, content:%{private}s", path.c_str(),
             content);
}

void LowerInPlace(std::string& text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
}

// The file's content prepared for a search, or false (logged) when it does not load.
bool LoadForSearch(const std::string& fileName, std::string& subStr, bool caseSensitive,
                   std::string& content) {
  if (!LoadStringFromFile(fileName, content)) {
    UTILS_LOGE("File load fail, filePath:%{private}s", fileName.c_str());
    return false;
  }
  if (!caseSensitive) {
    LowerInPlace(content);
    LowerInPlace(subStr);
  }
  return true;
}

}  // namespace

bool LoadStringFromFile(const std::string& filePath, std::string& content) {
  FdGuard fd(-1);
  off_t end = -1;
  OpenedFile file;
  switch (OpenMeasured(filePath, true, fd, end, file)) {
    case Measure::OPEN_FAILED:
      return false;
    case Measure::TOO_LONG:
      LogLengthRefused(end);
      return false;
    case Measure::OK:
      break;
  }
  // A negative length is no size check: the file is read from its start to its end, and
  // the read itself applies the limit. A stream that cannot seek is read from where it is.
  if (!file.sized) {
    (void)internal::Seek(fd.Get(), 0, SEEK_SET);
  }
  std::string data;
  if (!ReadToEndOrLog(fd.Get(), end, file.stream, data)) {
    return false;
  }
  content.swap(data);
  return true;
}

std::string GetFileNameByFd(const int fd) {
  if (fd < 1) {
    return std::string();
  }
  const std::string linkPath = "/proc/self/fd/" + std::to_string(fd);
  char target[LINK_TARGET_MAX + 1] = {0};
  ssize_t ret = internal::ReadLink(linkPath.c_str(), target, LINK_TARGET_MAX);
  if (ret == -1) {
    UTILS_LOGE("Get fileName failed, ret is: %{public}d!", static_cast<int>(ret));
    return std::string();
  }
  return std::string(target, static_cast<size_t>(ret));
}

bool LoadStringFromFdToFile(int fd, std::string& content) {
  std::string fileName = GetFileNameByFd(fd);
  if (fileName.empty()) {
    UTILS_LOGE("LoadStringFromFd get file name by fd failed!");
    return false;
  }
  if (!LoadStringFromFile(fileName, content)) {
    UTILS_LOGE("LoadStringFromFd get string from file failed!");
    return false;
  }
  return true;
}

namespace {

// Loads the caller's descriptor whose end offset is 0 (and where it now stands), as a kernel
// pseudo file reports whatever it holds: what a regular file gives replaces the content;
// nothing (an empty file) leaves it as it was, as does any descriptor that is no regular
// file open for reading (a device's reads may have no end, or wait).
bool LoadReportedEmptyFd(int fd, std::string& content) {
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags == -1 ||
      (flags & O_ACCMODE) == O_WRONLY) {
    return true;
  }
  std::string data;
  if (!ReadToEndOrLog(fd, 0, false, data)) {
    return false;
  }
  if (!data.empty()) {
    content.swap(data);
  }
  return true;
}

// The descriptor through which to read or write the caller's stream without waiting, for
// access O_RDONLY or O_WRONLY. A read on a descriptor that waits waits for the next write
// when another reader of the same FIFO has taken the bytes seen queued: for ever when the
// writer stays and is silent (as the caller's own descriptor open for reading and
// writing). A write waits while the FIFO has no room: for ever when nobody reads it. So a
// caller's descriptor that waits is used through a new non-waiting one on the very same
// pipe, opened through its link in /proc/self/fd (which names the pipe, not whatever holds
// its former name now); own holds it. A descriptor that cannot be opened so (a socket, a
// system without /proc, a FIFO with no reader left to write to) is used as it is, and so
// is a device: opened anew, a pseudo-terminal multiplexer would make another terminal.
int NonWaiting(int fd, int access, FdGuard& own) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return fd;
  }
  const int flags = fcntl(fd, F_GETFL);
  const int unusable = access == O_RDONLY ? O_WRONLY : O_RDONLY;
  if (flags == -1 || (flags & O_NONBLOCK) != 0 || (flags & O_ACCMODE) == unusable) {
    return fd;
  }
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  own.Reset(open(link.c_str(), access | O_NONBLOCK | O_CLOEXEC));
  return own.Valid() ? own.Get() : fd;
}

// A descriptor that cannot seek is read through itself from where it is to its end, or,
// for a stream, while it has bytes queued. Opening its file again by name could wait for
// ever on a FIFO whose writer has gone, and could meet another file. The content is
// replaced on success, untouched on failure.
bool LoadUnmeasuredFd(int fd, std::string& content) {
  const bool stream = IsStream(fd);
  FdGuard own(-1);
  const int from = stream ? NonWaiting(fd, O_RDONLY, own) : fd;
  std::string data;
  if (!ReadToEndOrLog(from, -1, stream, data)) {
    return false;
  }
  content.swap(data);
  return true;
}

}  // namespace

bool LoadStringFromFd(int fd, std::string& content) {
  if (fd < 1) {
    UTILS_LOGE("invalid fd:%{public}d", fd);
    return false;
  }
  const off_t end = SeekEnd(fd);
  if (end > static_cast<off_t>(MAX_FILE_LENGTH)) {
    LogLengthRefused(end);
    return false;
  }
  if (end < 0) {
    return LoadUnmeasuredFd(fd, content);
  }
  if (end == 0) {
    return LoadReportedEmptyFd(fd, content);
  }
  const size_t length = static_cast<size_t>(end);
  if (!TryResize(content, length)) {
    LogReadError(ENOMEM);
    return false;
  }
  if (internal::Seek(fd, 0, SEEK_SET) != 0) {
    UTILS_LOGE("lseek file to begin failed!");
    return false;
  }
  ssize_t got = ReadFull(fd, &content[0], length);
  if (got != static_cast<ssize_t>(length)) {
    UTILS_LOGE(
        "the length read from file is not equal to fileLength!len:%{public}ld,"
        "fileLen:%{public}ld",
        static_cast<long>(got), static_cast<long>(end));
    return false;
  }
  return true;
}

bool SaveStringToFile(const std::string& filePath, const std::string& content, bool truncated) {
  if (content.empty()) {
    UTILS_LOGI("content is empty, no need to save!");
    return true;
  }
  switch (WriteWholeFile(filePath, content.data(), content.size(), truncated)) {
    case SaveStatus::OPEN_FAILED:
      UTILS_LOGE("open file failed! filePath:%{private}s", filePath.c_str());
      return false;
    case SaveStatus::WRITE_FAILED:
      LogWriteFailure(filePath, content.c_str());
      return false;
    case SaveStatus::OK:
      break;
  }
  return true;
}

bool SaveStringToFd(int fd, const std::string& content) {
  if (fd < 1) {
    UTILS_LOGE("invalid fd:%{public}d", fd);
    return false;
  }
  if (content.empty()) {
    UTILS_LOGI("content is empty, no need to save!");
    return true;
  }
  // A FIFO takes what fits in it now: a full one nobody reads would hold the write for ever.
  FdGuard own(-1);
  const int to = IsStream(fd) ? NonWaiting(fd, O_WRONLY, own) : fd;
  ssize_t written = internal::Write(to, content.data(), content.size());
  if (written < 0) {
    int err = errno;
    UTILS_LOGE("write file failed!errno:%{public}d, err:%{public}s", err,
               internal::ErrorText(err).c_str());
    return false;
  }
  if (static_cast<size_t>(written) != content.size()) {
    UTILS_LOGE(
        "the length write to file is not equal to fileLength!len:%{public}ld, "
        "fileLen:%{public}zu",
        static_cast<long>(written), content.size());
    return false;
  }
  return true;
}

namespace {

void LogNodeTooLong(std::vector<char>& content) {
  UTILS_LOGE("LoadBufferFromNodeFile invalid file length(%{public}d)!", MAX_FILE_LENGTH + 1);
  std::vector<char>().swap(content);
}

// Appends the node's bytes from the descriptor's offset to end of file (or while a stream
// has bytes queued); past the limit the whole vector is emptied, after a read error it is
// as it was. A regular file whose size is known to be past the limit is refused without
// reading it.
bool ReadNode(int fd, bool stream, std::vector<char>& content) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > static_cast<off_t>(MAX_FILE_LENGTH)) {
    LogNodeTooLong(content);
    return false;
  }
  int err = 0;
  switch (ReadToEnd(fd, -1, stream, content, err)) {
    case ReadStatus::TOO_LONG:
      LogNodeTooLong(content);
      return false;
    case ReadStatus::READ_ERROR:
      LogReadError(err);
      return false;
    case ReadStatus::OK:
      break;
  }
  return true;
}

// Loads a file whose reported length is 0, as kernel pseudo files report whatever they
// hold: what the read gives replaces the vector (an empty file gives an empty vector).
bool LoadReportedEmpty(int fd, std::vector<char>& content) {
  (void)internal::Seek(fd, 0, SEEK_SET);
  std::vector<char> data;
  if (!ReadToEndOrLog(fd, 0, false, data)) {
    return false;
  }
  content.swap(data);
  return true;
}

// Whether the file still reports the size it was measured at. A read that ends short of a
// size that has not changed shows a pseudo file (a sysfs attribute reports 4096 bytes and
// holds a few): its content is what the read gave. A file cut short meanwhile reports its
// new size.
bool SizeUnchanged(int fd, off_t measured) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size == measured;
}

}  // namespace

bool LoadBufferFromNodeFile(const std::string& filePath, std::vector<char>& content) {
  std::string realPath;
  if (!PathToRealPath(filePath, realPath)) {
    UTILS_LOGE("filePath to realPath failed! filePath:%{private}s", filePath.c_str());
    return false;
  }
  OpenedFile file;
  FdGuard fd(OpenNoWait(realPath, O_RDONLY, file));
  if (!fd.Valid()) {
    UTILS_LOGE("open file failed! filePath:%{private}s", realPath.c_str());
    return false;
  }
  return ReadNode(fd.Get(), file.stream, content);
}

bool LoadBufferFromFile(const std::string& filePath, std::vector<char>& content) {
  FdGuard fd(-1);
  off_t end = -1;
  OpenedFile file;
  switch (OpenMeasured(filePath, false, fd, end, file)) {
    case Measure::OPEN_FAILED:
      return false;
    case Measure::TOO_LONG:
      if (end > static_cast<off_t>(INT32_MAX)) {
        // No 32-bit length: refused as the node read it hands over to would refuse it.
        LogNodeTooLong(content);
      } else {
        LogLengthRefused(end);
      }
      return false;
    case Measure::OK:
      break;
  }
  if (end < 0) {
    // Read as a node, through the descriptor already open: a second open by name would
    // wait for ever on a FIFO whose writer has gone, and could meet another file.
    (void)internal::Seek(fd.Get(), 0, SEEK_SET);
    return ReadNode(fd.Get(), file.stream, content);
  }
  if (end == 0) {
    return LoadReportedEmpty(fd.Get(), content);
  }
  // A length from fstat leaves the new descriptor at offset 0; one from a seek does not.
  if (!file.sized && internal::Seek(fd.Get(), 0, SEEK_SET) != 0) {
    UTILS_LOGE("seekg file to begin failed!filePath:%{private}s", filePath.c_str());
    return false;
  }
  if (internal::g_fileTestHooks.afterMeasure != nullptr) {
    internal::g_fileTestHooks.afterMeasure(filePath.c_str());
  }
  std::vector<char> data;
  if (!TryResize(data, static_cast<size_t>(end))) {
    LogReadError(ENOMEM);
    return false;
  }
  // A file cut short since it was measured must not come back padded with zero bytes.
  ssize_t got = ReadFull(fd.Get(), data.data(), data.size());
  if (got >= 0 && got < static_cast<ssize_t>(end) && SizeUnchanged(fd.Get(), end)) {
    data.resize(static_cast<size_t>(got));
  } else if (got != static_cast<ssize_t>(end)) {
    UTILS_LOGE(
        "the length read from file is not equal to fileLength!len:%{public}ld,"
        "fileLen:%{public}ld",
        static_cast<long>(got), static_cast<long>(end));
    return false;
  }
  content.swap(data);
  return true;
}

bool SaveBufferToFile(const std::string& filePath, const std::vector<char>& content,
                      bool truncated) {
  if (content.empty()) {
    UTILS_LOGI("content is empty, no need to save!");
    return true;
  }
  switch (WriteWholeFile(filePath, content.data(), content.size(), truncated)) {
    case SaveStatus::OPEN_FAILED:
      UTILS_LOGE("open file failed! filePath:%{private}s, mode:%{private}d", filePath.c_str(),
                 truncated ? BUFFER_MODE_TRUNCATE : BUFFER_MODE_APPEND);
      return false;
    case SaveStatus::WRITE_FAILED: {
      // The log takes a terminated text; the bytes are not one.
      std::string text;
      try {
        text.assign(content.begin(), content.end());
      } catch (const std::exception&) {
        text.clear();
      }
      LogWriteFailure(filePath, text.c_str());
      return false;
    }
    case SaveStatus::OK:
      break;
  }
  return true;
}

bool FileExists(const std::string& fileName) { return access(fileName.c_str(), F_OK) == 0; }

bool StringExistsInFile(const std::string& fileName, const std::string& subStr,
                        bool caseSensitive) {
  if (subStr.empty()) {
    UTILS_LOGE("String is empty");
    return false;
  }
  std::string content;
  std::string wanted = subStr;
  if (!LoadForSearch(fileName, wanted, caseSensitive, content)) {
    return false;
  }
  return content.find(wanted) != std::string::npos;
}

int CountStrInStr(const std::string& str, const std::string& subStr) {
  if (subStr.empty()) {
    UTILS_LOGE("subStr is empty");
    return 0;
  }
  int count = 0;
  for (size_t pos = str.find(subStr); pos != std::string::npos;
       pos = str.find(subStr, pos + subStr.size())) {
    ++count;
  }
  return count;
}

int CountStrInFile(const std::string& fileName, const std::string& subStr, bool caseSensitive) {
  if (subStr.empty()) {
    UTILS_LOGE("String is empty");
    return -1;
  }
  std::string content;
  std::string wanted = subStr;
  if (!LoadForSearch(fileName, wanted, caseSensitive, content)) {
    return -1;
  }
  return CountStrInStr(content, wanted);
}

}  // namespace ZELT
