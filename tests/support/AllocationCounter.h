#pragma once

// A test that links this (library ombrex_allocation_counter) replaces the global operator new
// and delete with versions that count the blocks alive, so that it can see whether releasing
// an object freed everything it held, and that fail a chosen allocation, so that it can see
// what a call does when memory runs out. Counts and failures are process-wide: use them only
// while no other thread allocates.
namespace ombrex::test {

// Blocks obtained through operator new (any form) and not yet returned.
long liveAllocations();

// Makes the `n`-th allocation from now fail (1: the next one): operator new throws
// std::bad_alloc, its nothrow forms give null. Every other allocation succeeds. 0 fails none.
void failAllocation(long n);
// Whether the failure armed by the last failAllocation has happened.
bool allocationFailed();
// Whether failAllocation counts only the allocations of the thread that armed it (false, the
// default: every thread's): for a test whose other threads (a loopback service) allocate too.
void countThisThreadOnly(bool on);
// For an allocator other than operator new (libcurl's, given through curl_global_init_mem):
// counts one allocation as operator new does, and gives false when it is the one to fail.
bool mayAllocate();

}  // namespace ombrex::test
