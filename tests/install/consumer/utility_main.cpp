// SPDX-License-Identifier: Apache-2.0
// A program built against an installed copy that uses only the utility library (timer,
// parcel, text, file, thread pool, shared memory) and nothing of the platform: linked
// with --as-needed it names libvarnel alone, which must find libzelt_platform itself.
// Takes a scratch file name; prints one line per family and exits 0 when all worked.
// Its last line gives the sizes of time_t and off_t it was compiled with: the
// interface carries timespec, so they must be those the library was built with, from
// the flags the CMake package and varnel.pc pass on.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "ashmem/ashmem.h"
#include "event/timer.h"
#include "file/file_util.h"
#include "parcel/parcel.h"
#include "text/string_util.h"
#include "thread/thread_pool.h"

namespace {

int failures = 0;

void Report(const char* family, bool ok) {
  std::printf("%s %s\n", family, ok ? "ok" : "FAILED");
  if (!ok) {
    ++failures;
  }
}

// Waits up to a generous bound for a flag set by another thread.
bool WaitFor(std::mutex& mutex, std::condition_variable& cv, const bool& flag) {
  std::unique_lock<std::mutex> lock(mutex);
  return cv.wait_for(lock, std::chrono::seconds(10), [&flag] { return flag; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCRATCH-FILE\n", argv[0]);
    return 2;
  }

  ZELT::Parcel parcel;
  bool wrote = parcel.WriteInt32(7) && parcel.WriteString("abc");
  int32_t number = parcel.ReadInt32();
  Report("parcel", wrote && number == 7 && parcel.ReadString() == "abc");

  Report("text", ZELT::ReplaceStr("a-b-c", "-", "+") == "a+b+c");

  std::string content;
  Report("file", ZELT::SaveStringToFile(argv[1], "hello\n") &&
                     ZELT::LoadStringFromFile(argv[1], content) && content == "hello\n");

  std::mutex mutex;
  std::condition_variable cv;
  bool fired = false;
  ZELT::Utils::Timer timer("consumer", 1000);
  bool timerOk = timer.Setup() == 0;
  if (timerOk) {
    timer.Register(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          fired = true;
          cv.notify_all();
        },
        10, true);
    timerOk = WaitFor(mutex, cv, fired);
    timer.Shutdown(true);
  }
  Report("timer", timerOk);

  bool ran = false;
  ZELT::ThreadPool pool("consumer");
  bool poolOk = pool.Start(2) == 0;
  if (poolOk) {
    pool.AddTask([&] {
      std::lock_guard<std::mutex> lock(mutex);
      ran = true;
      cv.notify_all();
    });
    poolOk = WaitFor(mutex, cv, ran);
    pool.Stop();
  }
  Report("pool", poolOk);

  const char bytes[] = "shared";
  ZELT::sptr<ZELT::Ashmem> memory = ZELT::Ashmem::CreateAshmem("consumer", 4096);
  bool memoryOk = memory != nullptr && memory->MapReadAndWriteAshmem() &&
                  memory->WriteToAshmem(bytes, sizeof bytes, 0);
  if (memoryOk) {
    const void* back = memory->ReadFromAshmem(sizeof bytes, 0);
    memoryOk = back != nullptr && std::memcmp(back, bytes, sizeof bytes) == 0;
  }
  if (memory != nullptr) {
    memory->UnmapAshmem();
    memory->CloseAshmem();
  }
  Report("ashmem", memoryOk);

  std::printf("time_t %zu off_t %zu\n", sizeof(time_t), sizeof(off_t));

  return failures == 0 ? 0 : 1;
}
