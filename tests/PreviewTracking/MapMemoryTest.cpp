// The registry maps' memory: blocks of each size apart from each other, reused once freed,
// aligned, given back once none is in use, and a failed allocation that changes nothing.

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include "PreviewTracking/MapMemory.h"
#include "tests/PreviewTracking/TrackingFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/RecordingTransport.h"

namespace ombrex {
namespace test {
namespace {

using detail::MapMemory;

struct Block {
    unsigned char* at;
    size_t bytes;
    size_t alignment;
};

TEST(MapMemory, BlocksOfEverySizeAreApartAlignedAndReused) {
    MapMemory memory;
    std::vector<Block> blocks;
    const size_t sizes[] = {1, 7, 8, 9, 24, 40, 64, 127, 128, 129, 4000};
    const size_t alignments[] = {1, 4, 8, 16};
    for (int round = 0; round < 300; ++round) {  // beyond one chunk of each size
        for (size_t bytes : sizes) {
            const size_t alignment = alignments[(round + bytes) % 4];
            auto* at = static_cast<unsigned char*>(memory.allocate(bytes, alignment));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % alignment, 0u) << bytes;
            std::memset(at, static_cast<int>(blocks.size() % 251), bytes);
            blocks.push_back({at, bytes, alignment});
        }
    }
    // No block overwrote another.
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (size_t j = 0; j < blocks[i].bytes; ++j)
            ASSERT_EQ(blocks[i].at[j], i % 251) << "block " << i << " of " << blocks[i].bytes;
    }
    // A freed block of a pooled size, from the middle of a chunk, is the next one of its size.
    size_t middle = blocks.size() / 2;
    while (blocks[middle].bytes != 24 || blocks[middle].alignment > 8)
        ++middle;
    Block& freed = blocks[middle];
    memory.deallocate(freed.at, freed.bytes, freed.alignment);
    EXPECT_EQ(memory.allocate(24, 1), freed.at);
    for (const Block& block : blocks)
        memory.deallocate(block.at, block.bytes, block.alignment);
}

// What a map held at its largest goes back to the heap once its last block is freed; a few
// chunks stay, so that opening and closing one entry at a time makes no chunk each time.
TEST(MapMemory, ChunksGoBackWhenTheLastBlockIsFreedUnlessFew) {
    struct Case {
        size_t blocks;
        bool given;
    };
    const size_t perChunk = MapMemory::kBlocksPerChunk;
    const Case cases[] = {
        {1, false},
        {perChunk + 1, false},  // two chunks, well below the bytes kept
        {MapMemory::kKeptAtMost / 40 + perChunk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        MapMemory memory;
        std::vector<void*> blocks;
        blocks.reserve(c.blocks);
        const long before = liveAllocations();
        for (size_t i = 0; i < c.blocks; ++i)
            blocks.push_back(memory.allocate(40, 8));
        void* big = memory.allocate(4000, 8);  // a heap block: no part of the count
        const long held = liveAllocations() - before;
        for (void* block : blocks)
            memory.deallocate(block, 40, 8);
        EXPECT_EQ(liveAllocations() - before, c.given ? 1 : held);
        memory.deallocate(big, 4000, 8);
        // Whether given back or kept, the memory serves the next blocks.
        void* next = memory.allocate(40, 8);
        memory.deallocate(next, 40, 8);
    }
}

// Once the chunks have gone back, no block comes from one of them: the next block is carved
// from a chunk made for it (and, written, stays within memory the heap holds for it).
TEST(MapMemory, NoBlockComesFromAChunkGivenBack) {
    MapMemory memory;
    std::vector<void*> blocks(MapMemory::kKeptAtMost / 40 + MapMemory::kBlocksPerChunk);
    for (void*& block : blocks)
        block = memory.allocate(40, 8);
    const long before = liveAllocations();
    for (void* block : blocks)
        memory.deallocate(block, 40, 8);
    ASSERT_LT(liveAllocations(), before) << "the chunks were kept";
    const long given = liveAllocations();
    blocks[0] = memory.allocate(40, 8);
    EXPECT_EQ(liveAllocations() - given, 1) << "the next block came from no new chunk";
    for (size_t i = 1; i < 2 * MapMemory::kBlocksPerChunk; ++i)
        blocks[i] = memory.allocate(40, 8);
    for (size_t i = 0; i < 2 * MapMemory::kBlocksPerChunk; ++i)
        std::memset(blocks[i], 0x5a, 40);
    for (size_t i = 0; i < 2 * MapMemory::kBlocksPerChunk; ++i)
        memory.deallocate(blocks[i], 40, 8);
}

TEST(MapMemory, FailedAllocationThrowsAndChangesNothing) {
    for (size_t bytes : {size_t{24}, size_t{4000}}) {
        SCOPED_TRACE(bytes);
        MapMemory memory;
        const long before = liveAllocations();
        failAllocation(1);
        EXPECT_THROW(static_cast<void>(memory.allocate(bytes, 8)), std::bad_alloc);
        EXPECT_TRUE(allocationFailed());
        failAllocation(0);
        EXPECT_EQ(liveAllocations(), before);
        // Still whole: the next blocks come, apart from each other.
        void* first = memory.allocate(bytes, 8);
        void* second = memory.allocate(bytes, 8);
        EXPECT_NE(first, second);
        memory.deallocate(first, bytes, 8);
        memory.deallocate(second, bytes, 8);
    }
}

using RegistryMemoryTest = TrackingTest;

// Once every preview is closed, the registry holds nothing for them any more: no map entry, no
// key text, no bucket array, whatever the most open at once was.
TEST_F(RegistryMemoryTest, ClosingEveryPreviewGivesTheMapsMemoryBack) {
    const std::string prefix = key("memory-");  // the fixture closes only the keys it made
    auto openAndClose = [&prefix](int count) {
        for (int i = 0; i < count; ++i) {
            const std::string k = prefix + std::to_string(i);
            registry().addMaster(k, 1);
            registry().addSub(k, "sdk-memory", 5, 0);
            registry().addSub(k, "sdk-memory", 6, 0);  // one beyond the first, on the heap
        }
        for (int i = 0; i < count; ++i)
            registry().reportMaster(prefix + std::to_string(i));
        RecordingTransport::reset();
    };
    openAndClose(1);  // what the first preview makes once (the log facade's state, ...)
    const long before = liveAllocations();
    openAndClose(3000);
    // Less, even: the few chunks that one preview's round kept go back with the others.
    EXPECT_LE(liveAllocations(), before);
}

// A repr pair added again and again is held once: the duplicates take no memory, and
// consuming the pair gives back all it held.
TEST_F(RegistryMemoryTest, DuplicateReprPairsHoldNothingMore) {
    const std::string serial = key("CAM-D4-000042-WAREHOUSE-NORTH-00017");
    registry().addReprDevice(serial, 3);  // what the first pair makes once (the index's buckets)
    ASSERT_TRUE(registry().existAndDelRepr(serial, 3));
    const long before = liveAllocations();
    registry().addReprDevice(serial, 3);
    const long held = liveAllocations();
    EXPECT_GT(held, before);
    for (int i = 0; i < 1000; ++i)
        registry().addReprDevice(serial, 3);
    EXPECT_EQ(liveAllocations(), held) << "the duplicates hold memory";
    EXPECT_TRUE(registry().existAndDelRepr(serial, 3));
    EXPECT_FALSE(registry().existAndDelRepr(serial, 3));
    EXPECT_EQ(liveAllocations(), before) << "consuming the pair left memory held";
}

}  // namespace
}  // namespace test
}  // namespace ombrex
