#include "PreviewTracking/MapMemory.h"

#include <new>

namespace ombrex {
namespace detail {

MapMemory::~MapMemory() {
    releaseChunks();
}

void MapMemory::releaseChunks() noexcept {
    while (chunks_) {
        Link* chunk = chunks_;
        chunks_ = chunk->next;
        ::operator delete(chunk);
    }
    // The lists point into the chunks just freed; a stale entry would be handed out again.
    for (Link*& free : free_)
        free = nullptr;
    chunkBytes_ = 0;
}

int MapMemory::sizeClass(size_t bytes, size_t alignment) noexcept {
    // Blocks sit at multiples of 8 bytes from the start of a chunk's blocks, which the chunk's
    // head of 8 bytes keeps aligned as the heap aligns: 8 at least.
    if (bytes == 0 || bytes > kLargestBlock || alignment > kGranule)
        return -1;
    // 1 to 8 bytes give 0, 9 to 16 give 1, 128 gives 15, the last list.
    return static_cast<int>((bytes - 1) / kGranule);
}

void* MapMemory::do_allocate(size_t bytes, size_t alignment) {
    const int size = sizeClass(bytes, alignment);
    if (size < 0)
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    Link*& free = free_[size];
    if (!free) {
        const size_t blockSize = (static_cast<size_t>(size) + 1) * kGranule;
        // Throws std::bad_alloc before anything changed.
        const size_t chunkBytes = kGranule + kBlocksPerChunk * blockSize;
        auto* chunk = static_cast<unsigned char*>(::operator new(chunkBytes));
        auto* head = reinterpret_cast<Link*>(chunk);
        head->next = chunks_;
        chunks_ = head;
        chunkBytes_ += chunkBytes;
        // From the last block down, so the lowest address is handed out first.
        for (size_t i = kBlocksPerChunk; i-- > 0;) {
            auto* block = reinterpret_cast<Link*>(chunk + kGranule + i * blockSize);
            block->next = free;
            free = block;
        }
    }
    Link* block = free;
    free = block->next;
    ++blocksInUse_;
    return block;
}

void MapMemory::do_deallocate(void* block, size_t bytes, size_t alignment) {
    const int size = sizeClass(bytes, alignment);
    if (size < 0) {
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        return;
    }
    auto* link = static_cast<Link*>(block);
    link->next = free_[size];
    free_[size] = link;
    // The count spans all sizes: one block in use keeps every chunk.
    if (--blocksInUse_ == 0 && chunkBytes_ > kKeptAtMost)
        releaseChunks();
}

bool MapMemory::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
    return this == &other;
}

}  // namespace detail
}  // namespace ombrex
