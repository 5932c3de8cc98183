#pragma once

#include <cstddef>
#include <memory_resource>

namespace ombrex {
namespace detail {

// The memory of one of the registry's maps: its entries and key texts, in blocks of one size
// per multiple of 8 bytes up to kLargestBlock, carved from heap chunks of kBlocksPerChunk
// blocks; larger blocks (long keys, the bucket arrays) come from the heap itself. A freed
// block is kept for the next one of its size. The chunks go back to the heap when the last
// block is freed, if they hold more than kKeptAtMost bytes (so that a map that opens and
// closes one entry at a time does not make and free a chunk each time), and with the
// MapMemory. Not thread-safe: the map's exclusive lock guards it. A failed allocation throws
// std::bad_alloc and changes nothing.
class MapMemory : public std::pmr::memory_resource {
  public:
    static constexpr size_t kGranule = 8;
    static constexpr size_t kLargestBlock = 128;
    static constexpr size_t kBlocksPerChunk = 128;
    static constexpr size_t kKeptAtMost = 64 * 1024;

    MapMemory() = default;
    MapMemory(const MapMemory&) = delete;
    MapMemory& operator=(const MapMemory&) = delete;
    ~MapMemory() override;

  private:
    // A free block, or the head of a chunk (which links the chunks of all sizes).
    struct Link {
        Link* next;
    };

    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* block, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

    // The size class of a block, or -1 when the block comes from the heap.
    static int sizeClass(size_t bytes, size_t alignment) noexcept;
    // Gives every chunk back to the heap; no block may be in use.
    void releaseChunks() noexcept;

    Link* free_[kLargestBlock / kGranule] = {};
    Link* chunks_ = nullptr;
    size_t chunkBytes_ = 0;   // the bytes of all chunks
    size_t blocksInUse_ = 0;  // blocks handed out from the chunks and not freed
};

}  // namespace detail
}  // namespace ombrex
