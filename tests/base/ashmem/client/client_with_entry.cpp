// SPDX-License-Identifier: Apache-2.0
// A client library for the tests: its entry point opens a region of the tests' driver,
// which hands it the function to call when it loads the library.
#define FAKE_CLIENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int (*g_open)() = nullptr;
}  // namespace

FAKE_CLIENT_EXPORT void FakeClientSetOpen(int (*open)()) { g_open = open; }

FAKE_CLIENT_EXPORT int openAshmemdFd() { return g_open != nullptr ? g_open() : -1; }
