// SPDX-License-Identifier: Apache-2.0
// parcel.cpp: serialising values into a Parcel and reading them back.
//
// The byte layout is a wire format: a string is a length word, the bytes, a terminator and
// zero padding to a multiple of 4. A received buffer is wrapped with ParseFrom, which takes
// ownership and frees it through the parcel's allocator: with the default allocator it must
// come from malloc.
#include "parcel/parcel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"

using ZELT::Parcel;

int main() {
  Parcel out;
  CHECK(out.WriteInt32(7));
  CHECK(out.WriteString("abc"));  // 4 + 4 bytes
  CHECK(out.WriteInt32Vector({1, 2, 3}));
  CHECK(out.GetDataSize() == 4 + 8 + 4 + 12);

  // GetData() is an address held in an integer: cast it back to look at the bytes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.GetData());
  const uint8_t wantString[] = {3, 0, 0, 0, 'a', 'b', 'c', 0};  // on a little-endian target
  const uint32_t probe = 1;
  if (*reinterpret_cast<const uint8_t*>(&probe) == 1) {
    CHECK(std::memcmp(bytes + 4, wantString, sizeof wantString) == 0);
  }

  // "Send" the bytes: the receiver's copy lives in malloc'd memory that ParseFrom adopts.
  const size_t size = out.GetDataSize();
  void* received = std::malloc(size);
  CHECK(received != nullptr);
  std::memcpy(received, bytes, size);

  Parcel in;
  CHECK(in.ParseFrom(reinterpret_cast<uintptr_t>(received), size));  // in owns it now
  CHECK(in.ReadInt32() == 7);
  CHECK(in.ReadString() == "abc");
  std::vector<int32_t> values;
  CHECK(in.ReadInt32Vector(&values));
  CHECK((values == std::vector<int32_t>{1, 2, 3}));

  // Reading past the end fails softly: a zero value, an empty string, false.
  CHECK(in.GetReadableBytes() == 0);
  int32_t none = 42;
  CHECK(!in.ReadInt32(none) && none == 42);
  CHECK(in.ReadString().empty());
  std::string text = "kept?";
  CHECK(!in.ReadString(text) && text.empty());  // a failed string read empties its output

  // A parcel that wraps a received buffer accepts no write.
  CHECK(!in.WriteInt32(1));

  std::printf("parcel: ok\n");
  return example::ExitCode();
}
