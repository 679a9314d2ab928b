// Whole-file loads and saves, existence tests and substring searches in file content.
//
// Loads read in large blocks straight into an output sized once from the measured length;
// a length that is not known grows the output by doubling. Whatever a seek reports, no
// load takes more than MAX_FILE_LENGTH bytes: the read to end of file stops one byte past
// it. Saves go through the descriptor and report every failed write and close, so a full
// disk is a failure and never a silent loss.
#include "file/file_util.h"

#include <fcntl.h>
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
      (void)close(fd_);
    }
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) {
      (void)close(fd_);
    }
    fd_ = fd;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// The descriptor's end offset taken as a signed 32-bit length: -1 when the seek fails or
// when the offset does not fit in 32 bits, so that a huge file is read to end of file with
// the limit applied instead of being measured by a truncated length.
int32_t SeekEndLength(int fd) {
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || end > static_cast<off_t>(INT32_MAX)) {
    return -1;
  }
  return static_cast<int32_t>(end);
}

// Opens the file for reading into fd and measures it; false (logged) when the open fails
// or the length is above the limit. Only LoadStringFromFile shows the path in public.
bool OpenMeasured(const std::string& path, bool publicPath, FdGuard& fd, int32_t& length) {
  fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    if (publicPath) {
      UTILS_LOGE("open file failed! filePath:%{public}s", path.c_str());
    } else {
      UTILS_LOGE("open file failed! filePath:%{private}s", path.c_str());
    }
    return false;
  }
  length = SeekEndLength(fd.Get());
  if (length > MAX_FILE_LENGTH) {
    UTILS_LOGE("invalid file length(%{public}ld)!", static_cast<long>(length));
    return false;
  }
  return true;
}

void LogReadError(int err) {
  UTILS_LOGE("read file failed!errno:%{public}d, err:%{public}s", err, strerror(err));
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
    ssize_t n = read(fd, data + got, count - got);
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

enum class ReadStatus { OK, TOO_LONG, READ_ERROR };

// Appends everything from the descriptor's offset to end of file to out. expected is the
// measured length (-1 when not known): the output is then sized once, with one byte more
// so that the read that meets end of file needs no growth. At most MAX_FILE_LENGTH + 1
// bytes are taken, which tells "exactly at the limit" from "above it". After TOO_LONG the
// output holds the bytes taken; after READ_ERROR (errno in err) it is as it was.
template <typename Buffer>
ReadStatus ReadToEnd(int fd, int32_t expected, Buffer& out, int& err) {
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
    ssize_t n = read(fd, &out[base + got], window - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      err = errno;
      out.resize(base);
      return ReadStatus::READ_ERROR;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  out.resize(base + got);
  return got > static_cast<size_t>(MAX_FILE_LENGTH) ? ReadStatus::TOO_LONG : ReadStatus::OK;
}

// Writes all bytes, going on after short writes; false on an error or a write that takes
// nothing.
bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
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
// the write: some file systems report a failed write-back only there.
SaveStatus WriteWholeFile(const std::string& path, const char* data, size_t size, bool truncated) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncated ? O_TRUNC : O_APPEND);
  FdGuard fd(open(path.c_str(), flags, 0666));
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
  int32_t length = -1;
  if (!OpenMeasured(filePath, true, fd, length)) {
    return false;
  }
  // A negative length is no size check: the file is read from its start to its end, and
  // the read itself applies the limit. A stream that cannot seek is read from where it is.
  (void)lseek(fd.Get(), 0, SEEK_SET);
  std::string data;
  int err = 0;
  switch (ReadToEnd(fd.Get(), length, data, err)) {
    case ReadStatus::TOO_LONG:
      UTILS_LOGE("invalid file length(%{public}ld)!", static_cast<long>(MAX_FILE_LENGTH) + 1);
      return false;
    case ReadStatus::READ_ERROR:
      LogReadError(err);
      return false;
    case ReadStatus::OK:
      break;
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
  ssize_t ret = readlink(linkPath.c_str(), target, LINK_TARGET_MAX);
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

bool LoadStringFromFd(int fd, std::string& content) {
  if (fd < 1) {
    UTILS_LOGE("invalid fd:%{public}d", fd);
    return false;
  }
  const int32_t length = SeekEndLength(fd);
  if (length > MAX_FILE_LENGTH) {
    UTILS_LOGE("invalid file length(%{public}ld)!", static_cast<long>(length));
    return false;
  }
  if (length < 0) {
    return LoadStringFromFdToFile(fd, content);
  }
  if (length == 0) {
    return true;
  }
  if (!TryResize(content, static_cast<size_t>(length))) {
    LogReadError(ENOMEM);
    return false;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    UTILS_LOGE("lseek file to begin failed!");
    return false;
  }
  ssize_t got = ReadFull(fd, &content[0], static_cast<size_t>(length));
  if (got != length) {
    UTILS_LOGE(
        "the length read from file is not equal to fileLength!len:%{public}ld,"
        "fileLen:%{public}ld",
        static_cast<long>(got), static_cast<long>(length));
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
  ssize_t written = write(fd, content.data(), content.size());
  if (written < 0) {
    int err = errno;
    UTILS_LOGE("write file failed!errno:%{public}d, err:%{public}s", err, strerror(err));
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

// Appends the node's bytes from the descriptor's offset to end of file; past the limit the
// whole vector is emptied, after a read error it is as it was.
bool ReadNode(int fd, std::vector<char>& content) {
  int err = 0;
  switch (ReadToEnd(fd, -1, content, err)) {
    case ReadStatus::TOO_LONG:
      UTILS_LOGE("LoadBufferFromNodeFile invalid file length(%{public}d)!", MAX_FILE_LENGTH + 1);
      std::vector<char>().swap(content);
      return false;
    case ReadStatus::READ_ERROR:
      LogReadError(err);
      return false;
    case ReadStatus::OK:
      break;
  }
  return true;
}

}  // namespace

bool LoadBufferFromNodeFile(const std::string& filePath, std::vector<char>& content) {
  std::string realPath;
  if (!PathToRealPath(filePath, realPath)) {
    UTILS_LOGE("filePath to realPath failed! filePath:%{private}s", filePath.c_str());
    return false;
  }
  FdGuard fd(open(realPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    UTILS_LOGE("open file failed! filePath:%{private}s", realPath.c_str());
    return false;
  }
  return ReadNode(fd.Get(), content);
}

bool LoadBufferFromFile(const std::string& filePath, std::vector<char>& content) {
  FdGuard fd(-1);
  int32_t length = -1;
  if (!OpenMeasured(filePath, false, fd, length)) {
    return false;
  }
  if (length < 0) {
    // Read as a node, through the descriptor already open: a second open by name would
    // wait for ever on a FIFO whose writer has gone, and could meet another file.
    (void)lseek(fd.Get(), 0, SEEK_SET);
    return ReadNode(fd.Get(), content);
  }
  if (length == 0) {
    content.clear();
    return true;
  }
  if (lseek(fd.Get(), 0, SEEK_SET) != 0) {
    UTILS_LOGE("seekg file to begin failed!filePath:%{private}s", filePath.c_str());
    return false;
  }
  if (internal::g_fileTestHooks.afterMeasure != nullptr) {
    internal::g_fileTestHooks.afterMeasure(filePath.c_str());
  }
  std::vector<char> data;
  if (!TryResize(data, static_cast<size_t>(length))) {
    LogReadError(ENOMEM);
    return false;
  }
  // A file cut short since it was measured must not come back padded with zero bytes.
  ssize_t got = ReadFull(fd.Get(), data.data(), data.size());
  if (got != length) {
    UTILS_LOGE(
        "the length read from file is not equal to fileLength!len:%{public}ld,"
        "fileLen:%{public}ld",
        static_cast<long>(got), static_cast<long>(length));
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
