/*
 * Replaces global new and delete. Each allocation first asks the thread's onAllocation hook, which
 * can fail it with std::bad_alloc, then takes memory from malloc; every delete form hands it to
 * free.
 */
#include "tests/common/replaced_new.h"

#include <cstdlib>
#include <new>

namespace testkit {
thread_local bool (*onAllocation)() = nullptr;
} // namespace testkit

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (testkit::onAllocation && !testkit::onAllocation()) throw std::bad_alloc();
  // A zero-byte request still gets its own pointer, since malloc is asked for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
