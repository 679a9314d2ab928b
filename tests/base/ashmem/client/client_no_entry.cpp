// SPDX-License-Identifier: Apache-2.0
// A client library for the tests that lacks the entry point.
extern "C" __attribute__((visibility("default"))) int openSomethingElse() { return -1; }
