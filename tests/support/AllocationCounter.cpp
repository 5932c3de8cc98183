#include "tests/support/AllocationCounter.h"

#if defined(_WIN32)
#include <malloc.h>  // _aligned_malloc
#endif

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> gLive{0};
std::atomic<long> gUntilFailure{0};  // allocations left until the armed failure; 0: none armed
std::atomic<bool> gFailed{false};
std::atomic<bool> gThisThreadOnly{false};
thread_local bool tArmedHere = false;  // this thread called failAllocation last

// Whether this allocation is the one armed to fail.
bool failsNow() {
    if (gThisThreadOnly.load(std::memory_order_relaxed) && !tArmedHere)
        return false;
    long left = gUntilFailure.load(std::memory_order_relaxed);
    while (left > 0) {
        if (gUntilFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 1)
                return false;
            gFailed.store(true, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

void* allocate(std::size_t size) {
    if (failsNow())
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory, so an empty request takes
    // one byte.
    void* block = std::malloc(size != 0 ? size : 1);
    if (!block)
        throw std::bad_alloc();
    gLive.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (failsNow())
        throw std::bad_alloc();
    // Rounds up to a whole number of alignments: 20 bytes at alignment 16 give (20 + 15) / 16 * 16
    // = 32. A size of 0 stays 0 and is replaced by one alignment below.
    const std::size_t align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + align - 1) / align * align;
#if defined(_WIN32)
    void* block = _aligned_malloc(rounded != 0 ? rounded : align, align);
#else
    void* block = std::aligned_alloc(align, rounded != 0 ? rounded : align);
#endif
    if (!block)
        throw std::bad_alloc();
    gLive.fetch_add(1, std::memory_order_relaxed);
    return block;
}

// Deleting null is allowed and was never counted, so it must leave gLive as it is.
void release(void* block) noexcept {
    if (!block)
        return;
    gLive.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

// Windows frees an aligned block with a call of its own; elsewhere free() takes both.
void releaseAligned(void* block) noexcept {
#if defined(_WIN32)
    if (!block)
        return;
    gLive.fetch_sub(1, std::memory_order_relaxed);
    _aligned_free(block);
#else
    release(block);
#endif
}

}  // namespace

namespace ombrex::test {

long liveAllocations() {
    return gLive.load(std::memory_order_relaxed);
}

void failAllocation(long n) {
    tArmedHere = true;
    gFailed.store(false, std::memory_order_relaxed);
    gUntilFailure.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

bool allocationFailed() {
    return gFailed.load(std::memory_order_relaxed);
}

void countThisThreadOnly(bool on) {
    gThisThreadOnly.store(on, std::memory_order_relaxed);
}

bool mayAllocate() {
    return !failsNow();
}

}  // namespace ombrex::test

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// The nothrow forms share the countdown with the throwing ones and turn the exception into null,
// because an exception leaving a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
// The sized forms ignore the size, since the count is of blocks and not of bytes.
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    releaseAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    releaseAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    releaseAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    releaseAligned(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseAligned(block);
}
