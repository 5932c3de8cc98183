// A long run: a million flow updates and ten thousand previews opened and closed. Every record
// is freed once it has been reported, and the heap is as large afterwards as before.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "tests/reliability/ReliabilitySupport.h"

namespace ombrex::reliability {
namespace {

// Under Valgrind the run is ten times shorter (OMBREX_RELIABILITY_QUICK=1).
int count(int full) {
    const char* quick = std::getenv("OMBREX_RELIABILITY_QUICK");
    return quick != nullptr && *quick == '1' ? full / 10 : full;
}

// What stays behind of one closed preview: nothing, once its reports have been made.
struct Watched {
    std::weak_ptr<struTackStreamMaster> master;
    std::weak_ptr<protocol::VideoPreviewMaster> masterRecord;
    std::vector<std::weak_ptr<struTackStreamSub>> subs;
    std::vector<std::weak_ptr<protocol::VideoPreviewSub>> subRecords;

    bool gone() const {
        bool all = master.expired() && masterRecord.expired();
        for (const auto& sub : subs) {
            all = all && sub.expired();
        }
        for (const auto& record : subRecords) {
            all = all && record.expired();
        }
        return all;
    }
};

class MemoryTest : public ::testing::Test {
  protected:
    // Reports go nowhere: the address is no http address, so each one fails at once without
    // traffic, like a report the service refused. Their records are released all the same.
    void SetUp() override { reports_.initManager("unsent://memory-test"); }

    // Opens, updates and closes one preview with two attempts; watches what it made. With
    // `hold`, the client keeps the preview in it.
    Watched cycle(const std::string& key, std::shared_ptr<struTackStreamMaster>* hold = nullptr) {
        Watched watched;
        {
            std::shared_ptr<struTackStreamMaster> master = registry_.addMaster(key, 1);
            if (!master) {
                ADD_FAILURE() << "not opened: " << key;
                return watched;
            }
            watched.master = master;
            watched.masterRecord = master->record;
            if (hold != nullptr) {
                *hold = master;
            }
        }
        registry_.updateBase(key, "sn-" + key, 1, 1);
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::shared_ptr<struTackStreamSub> sub = registry_.addSub(key, "sdk", 6, attempt);
            watched.subs.push_back(sub);
            watched.subRecords.push_back(sub->record);
        }
        registry_.updateFlow(key, 4096);
        registry_.updateData_t(key);
        registry_.updateR(key, 2);
        registry_.updateDisplay_t(key);
        registry_.reportMaster(key);
        return watched;
    }

    CReportManager& reports_ = Base::CSingleton<CReportManager>::Instance();
    COmbrexInfoManager& registry_ = Base::CSingleton<COmbrexInfoManager>::Instance();
};

TEST_F(MemoryTest, MillionFlowUpdatesKeepTheHeapFlat) {
    const int updates = count(1000000);
    ASSERT_TRUE(registry_.addMaster("flow", 1));
    std::shared_ptr<struTackStreamSub> sub = registry_.addSub("flow", "sdk", 6, 0);
    ASSERT_TRUE(sub);
    std::weak_ptr<protocol::VideoPreviewSub> record = sub->record;

    for (int i = 0; i < 1000; ++i) {
        registry_.updateFlow("flow", 1000);
    }
    const size_t before = heapInUse();
    for (int i = 1000; i < updates; ++i) {
        registry_.updateFlow("flow", 1000);
    }
    const size_t after = heapInUse();
    EXPECT_EQ(sub->record->flow, std::to_string(static_cast<long long>(updates) * 1000));
    EXPECT_LE(after, before + 4096) << "each update seems to keep memory";

    registry_.reportMaster("flow");
    EXPECT_EQ(sub->record->flow, std::to_string(static_cast<long long>(updates) * 1000 / 1024));
    sub.reset();  // the last reference: the attempt reports now
    EXPECT_TRUE(record.expired());
    EXPECT_FALSE(registry_.findMaster("flow"));
}

TEST_F(MemoryTest, TenThousandPreviewsAreAllFreedAndTheHeapIsFlat) {
    const int previews = count(10000);
    constexpr int kWarmUp = 500;  // containers and caches reach their working size
    for (int i = 0; i < kWarmUp; ++i) {
        ASSERT_TRUE(cycle("warm-" + std::to_string(i)).gone()) << i;
    }
    const size_t before = heapInUse();
    int kept = 0;
    for (int i = 0; i < previews; ++i) {
        kept += cycle("run-" + std::to_string(i)).gone() ? 0 : 1;
    }
    const size_t after = heapInUse();
    EXPECT_EQ(kept, 0) << "previews whose records outlived their reports";
    EXPECT_LE(after, before + 64 * 1024)
        << "heap grew by " << (after - before) / static_cast<size_t>(previews)
        << " bytes per preview";
}

// Many previews open at once, all closed, then as many opened again: the registry's maps give
// their memory back after the first round and make it anew for the second (under Valgrind or
// AddressSanitizer, no block of the second round lies in memory given back). Not shortened
// under Valgrind: the maps give memory back only beyond 64 KiB.
TEST_F(MemoryTest, PreviewsOpenAtOnceAreClosedAndOpenedAgain) {
    constexpr int kOpenAtOnce = 1500;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<Watched> watched(kOpenAtOnce);
        for (int i = 0; i < kOpenAtOnce; ++i) {
            const std::string key = "open-" + std::to_string(i);
            std::shared_ptr<struTackStreamMaster> master = registry_.addMaster(key, 1);
            ASSERT_TRUE(master) << key;
            watched[i].master = master;
            registry_.updateBase(key, "CAM-A1-" + std::to_string(100000 + i), 1, 1);
            for (int attempt = 0; attempt < 2; ++attempt)
                watched[i].subs.push_back(registry_.addSub(key, "sdk-open", 6, attempt));
        }
        for (int i = 0; i < kOpenAtOnce; ++i)
            registry_.reportMaster("open-" + std::to_string(i));
        for (int i = 0; i < kOpenAtOnce; ++i)
            ASSERT_TRUE(watched[i].gone()) << i;
    }
}

TEST_F(MemoryTest, HeldRecordsAreFreedWhenTheClientLetsGo) {
    std::vector<std::shared_ptr<struTackStreamMaster>> held;
    std::vector<Watched> watched;
    for (int i = 0; i < count(1000); ++i) {
        held.emplace_back();
        // Closing reports the attempts; the preview waits for the client.
        watched.push_back(cycle("held-" + std::to_string(i), &held.back()));
    }
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_FALSE(watched[i].master.expired()) << i;
        EXPECT_TRUE(watched[i].subs[0].expired() && watched[i].subs[1].expired()) << i;
    }
    held.clear();
    for (size_t i = 0; i < watched.size(); ++i) {
        EXPECT_TRUE(watched[i].gone()) << i;
    }
}

}  // namespace
}  // namespace ombrex::reliability
