#pragma once
// For a test program that watches its own allocations. Its sources add
// tests/common/replaced_new.cpp, which replaces the global allocation
// functions of the whole program: so each such test is a program of its own.

namespace testkit {

// Asked at each allocation of the thread that set it: false fails that
// allocation with std::bad_alloc, as when memory runs out.
extern thread_local bool (*onAllocation)();

} // namespace testkit
