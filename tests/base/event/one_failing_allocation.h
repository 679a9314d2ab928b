// SPDX-License-Identifier: Apache-2.0
// one_failing_allocation.h
//
// Replaces the global operator new and delete of the test program that includes it so that
// exactly one allocation of the calling thread fails: while t_failingAllocation is k >= 0, the
// thread's next k allocations succeed, the one after them fails (throwing std::bad_alloc, or
// returning null for the nothrow forms) and every later one succeeds again, so that the code
// that met the failure can still log it; -1, the default, never fails. Other threads are not
// affected.
//
//   t_failingAllocation = 0;            // the next allocation of this thread fails
//   EXPECT_EQ(demux.UpdateEventHandler(&handler), EVENT_ERR_FAILED);
//
// Replacement allocation functions may be defined only once in a program: include this header
// in exactly one source file of it, and keep such programs apart from the others.
#ifndef ZELT_TESTS_EVENT_ONE_FAILING_ALLOCATION_H
#define ZELT_TESTS_EVENT_ONE_FAILING_ALLOCATION_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// -1: no allocation fails on this thread; otherwise the allocations still granted before one
// fails.
thread_local long t_failingAllocation = -1;

void* Allocate(size_t size) {
  if (t_failingAllocation == 0) {
    t_failingAllocation = -1;
    throw std::bad_alloc();
  }
  if (t_failingAllocation > 0) {
    --t_failingAllocation;
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void* AllocateNoThrow(size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif  // ZELT_TESTS_EVENT_ONE_FAILING_ALLOCATION_H
