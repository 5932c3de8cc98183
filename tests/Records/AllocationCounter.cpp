/*
 * Replaces the global operator new and delete so that each successful allocation raises one shared
 * counter and each release of a non-null block lowers it. The plain forms go through allocate and
 * release, the aligned forms through allocateAligned and releaseAligned. A block must return by
 * the path it came from, since Windows needs a different call to free an aligned one. Memory taken
 * directly with malloc is not counted.
 */
#include "tests/Records/AllocationCounter.h"

#if defined(_WIN32)
#include <malloc.h>  // _aligned_malloc
#endif

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so it is ready even for allocations made by other files' static
// initializers. Relaxed order is enough, as the count guards no other data.
std::atomic<long> gLive{0};

void* allocate(std::size_t size) {
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // give a real pointer for size 0.
    void* block = std::malloc(size != 0 ? size : 1);
    if (!block)
        throw std::bad_alloc();
    // Counted only after success, so a failed request leaves the number unchanged.
    gLive.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    // Rounding up works by integer division: size 40 with alignment 32 gives (40 + 31) / 32 * 32 =
    // 64. Size 0 rounds to 0, so one full alignment unit is requested instead.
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

void release(void* block) noexcept {
    // Deleting null is allowed and must not lower the count, since nothing was counted for it.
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
    // release does the null check and the counting, so neither is repeated here.
    release(block);
#endif
}

}  // namespace

namespace recordstest {

// The number includes blocks made before the test began, such as those of the test framework, so
// compare two readings instead of expecting zero.
long liveAllocations() {
    return gLive.load(std::memory_order_relaxed);
}

}  // namespace recordstest

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// Declared noexcept: a bad_alloc that escaped would end the program, so failure is turned into
// null here. The other nothrow forms do the same.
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
// The size is not needed, because blocks are counted and not bytes. The sized forms are replaced
// too, so that such deletes reach the same counter.
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
// The language calls this form when a constructor throws after a nothrow new; without it that
// block would escape the count.
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
// The aligned forms must not call release directly: on Windows free() cannot take a block from
// _aligned_malloc.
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
