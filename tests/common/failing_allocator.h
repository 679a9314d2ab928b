// SPDX-License-Identifier: Apache-2.0
// failing_allocator.h
//
// Replaces the global operator new and delete of the test program that includes it, so
// that out-of-memory paths can be driven on purpose: while t_allocationsLeft is k >= 0,
// the calling thread's next k allocations succeed and every later one fails (throwing
// std::bad_alloc, or returning null for the nothrow forms); -1, the default, never fails.
// Other threads are not affected.
//
//   t_allocationsLeft = 0;            // everything this thread allocates now fails
//   EXPECT_EQ(TarnLog::Error(LABEL, "%{public}s", text), -1);
//   t_allocationsLeft = -1;
//
// Replacement allocation functions may be defined only once in a program: include this
// header in exactly one source file of it, and keep such programs apart from the others.
#ifndef ZELT_TESTS_FAILING_ALLOCATOR_H
#define ZELT_TESTS_FAILING_ALLOCATOR_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// -1: allocations never fail on this thread; otherwise the allocations still granted.
thread_local long t_allocationsLeft = -1;

void* Allocate(size_t size) {
  if (t_allocationsLeft == 0) {
    throw std::bad_alloc();
  }
  if (t_allocationsLeft > 0) {
    --t_allocationsLeft;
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

#endif  // ZELT_TESTS_FAILING_ALLOCATOR_H
