// SPDX-License-Identifier: Apache-2.0
// combined.cpp: the families together.
//
// A timer fills a parcel with readings on its loop thread; the readings become a line of
// text, which goes to UTF-16 and back, is saved to a file and loaded again; the loaded text
// is copied into a shared-memory region, and a thread pool checksums the region in slices.
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ashmem/ashmem.h"
#include "check.h"
#include "event/event_handler.h"
#include "event/timer.h"
#include "file/file_util.h"
#include "parcel/parcel.h"
#include "text/string_util.h"
#include "text/unicode.h"
#include "thread/semaphore.h"
#include "thread/thread_pool.h"

namespace {

constexpr int kReadings = 20;

uint32_t Checksum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    sum = sum * 31 + bytes[i];
  }
  return sum;
}

}  // namespace

int main() {
  // 1. A timer fills a parcel. The parcel is used by one thread at a time: the loop thread
  // until Shutdown has joined it, the main thread after.
  ZELT::Parcel parcel;
  std::mutex m;
  std::condition_variable cv;
  int written = 0;  // guarded by m
  ZELT::Utils::Timer timer("sampler", 100);
  CHECK(timer.Setup() == 0);
  const uint32_t id = timer.Register(
      [&] {
        std::lock_guard<std::mutex> lock(m);
        if (written < kReadings) {
          parcel.WriteInt32(written * written);
          ++written;
          cv.notify_all();
        }
      },
      5, false);
  CHECK(id != ZELT::Utils::EVENT_ERR_FAILED);
  {
    std::unique_lock<std::mutex> lock(m);
    CHECK(cv.wait_for(lock, std::chrono::seconds(10), [&] { return written == kReadings; }));
  }
  timer.Unregister(id);
  timer.Shutdown(true);

  // 2. The readings become text (with a non-ASCII sign), which survives UTF-16.
  std::string text = "readings \xC2\xB2:";  // "readings ²:"
  CHECK(parcel.GetDataSize() == kReadings * sizeof(int32_t));
  for (int i = 0; i < kReadings; ++i) {
    const int32_t v = parcel.ReadInt32();
    CHECK(v == i * i);
    text += " " + std::to_string(v);
  }
  text += "\n";
  const std::u16string wide = ZELT::Str8ToStr16(text);
  CHECK(!wide.empty() && wide.size() == text.size() - 1);  // the 2-byte sign is 1 unit
  CHECK(ZELT::Str16ToStr8(wide) == text);

  // 3. Saved and loaded with the file helpers.
  const std::string dir = example::ScratchDir();
  const std::string path = dir + "/readings.txt";
  CHECK(ZELT::SaveStringToFile(path, ZELT::Str16ToStr8(wide)));
  std::string loaded;
  CHECK(ZELT::LoadStringFromFile(path, loaded));
  CHECK(loaded == text);
  CHECK(ZELT::CountStrInFile(path, " 361") == 1);  // 19 * 19

  // 4. Into shared memory, checksummed by a pool: each worker sums one slice.
  const int size = static_cast<int>(loaded.size());
  ZELT::sptr<ZELT::Ashmem> region = ZELT::Ashmem::CreateAshmem("readings", size);
  CHECK(region != nullptr);
  if (region != nullptr) {
    CHECK(region->MapReadAndWriteAshmem());
    CHECK(region->WriteToAshmem(loaded.data(), size, 0));
    // An Ashmem has no lock: take the address on this thread; the workers only read bytes.
    const auto* bytes = static_cast<const uint8_t*>(region->ReadFromAshmem(size, 0));
    CHECK(bytes != nullptr);

    const int slices = 4;
    std::vector<uint32_t> sums(slices, 0);
    ZELT::ThreadPool pool("checksum");
    CHECK(pool.Start(slices) == 0);
    ZELT::Semaphore done(0);
    const size_t step = (loaded.size() + slices - 1) / slices;
    for (int s = 0; s < slices; ++s) {
      pool.AddTask([&, s] {
        const size_t begin = s * step < loaded.size() ? s * step : loaded.size();
        const size_t end = begin + step < loaded.size() ? begin + step : loaded.size();
        sums[s] = bytes != nullptr ? Checksum(bytes + begin, end - begin) : 0;
        done.Post();
      });
    }
    for (int s = 0; s < slices; ++s) {
      done.Wait();
    }
    pool.Stop();

    // The same slices over the loaded text, on this thread.
    for (int s = 0; s < slices; ++s) {
      const size_t begin = s * step < loaded.size() ? s * step : loaded.size();
      const size_t end = begin + step < loaded.size() ? begin + step : loaded.size();
      CHECK(sums[s] == Checksum(reinterpret_cast<const uint8_t*>(loaded.data()) + begin,
                                end - begin));
    }
    region->UnmapAshmem();
    region->CloseAshmem();
  }
  example::RemoveScratchDir(dir);

  std::printf("combined: ok\n");
  return example::ExitCode();
}
