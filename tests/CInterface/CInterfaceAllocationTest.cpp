// Calls of the C interface that run out of memory, each allocation failed in turn: the call
// gives OMBREX_ERROR_OUT_OF_MEMORY, changes nothing and reports nothing; the run in which no
// allocation fails does what the call does.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <ombrex/ombrex_c.h>
#include "tests/PreviewTracking/TrackingFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/RecordingTransport.h"

namespace ombrex {
namespace test {
namespace {

using CInterfaceAllocationTest = TrackingTest;

// Runs `call` with its first, second, ... allocation failing until a run needs no failing
// allocation; `unchanged` checks the registry after each failed run. Gives the failed runs.
// With `reports`, the run ends at the first call that succeeds: its later allocations are
// those of its reports, each of which drops only that report when it fails.
int failEachAllocation(const std::function<ombrex_status()>& call,
                       const std::function<void()>& unchanged, bool reports = false) {
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        failAllocation(n);
        const ombrex_status status = call();
        const bool failed = allocationFailed();
        failAllocation(0);
        if (!failed || (reports && status == OMBREX_OK)) {
            EXPECT_EQ(status, OMBREX_OK);
            return static_cast<int>(n - 1);
        }
        EXPECT_EQ(status, OMBREX_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(RecordingTransport::count(), 0u) << "a failed call reported";
        unchanged();
        if (::testing::Test::HasFailure())
            return static_cast<int>(n);
    }
}

// Keys and texts longer than a string keeps in place, so that copying them allocates.
std::string longText(const char* what) {
    return std::string(what) + "-CAM-D4-000042-WAREHOUSE-NORTH-00017";
}

TEST_F(CInterfaceAllocationTest, AddMasterAndItsHandle) {
    const std::string k = key(longText("add-master"));
    ombrex_master* master = nullptr;
    const int failures =
        failEachAllocation([&] { return ombrex_add_master(k.data(), k.size(), 3, &master); },
                           [&] {
                               EXPECT_EQ(master, nullptr);
                               EXPECT_FALSE(registry().findMaster(k));
                           });
    EXPECT_GT(failures, 2);  // the key's copy, the handle, the holder, ...
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(registry().findMaster(k)->record->playtype, 3);
    ombrex_master_release(&master);
}

TEST_F(CInterfaceAllocationTest, AddSubLeavesSeqAndTheLastStopTime) {
    const std::string k = key(longText("add-sub"));
    const std::string sdk = longText("sdk");
    const auto first = registry().addSub(k, "sdk-first", 5, 0);
    ombrex_sub* sub = nullptr;
    const int failures = failEachAllocation(
        [&] { return ombrex_add_sub(k.data(), k.size(), sdk.data(), sdk.size(), 6, 0, &sub); },
        [&] {
            EXPECT_EQ(sub, nullptr);
            EXPECT_TRUE(first->record->sst.empty());
        });
    EXPECT_GT(failures, 2);
    ASSERT_NE(sub, nullptr);
    int32_t seq = -1;
    ASSERT_EQ(ombrex_sub_seq(sub, &seq), OMBREX_OK);
    EXPECT_EQ(seq, 1);
    EXPECT_FALSE(first->record->sst.empty());
    ombrex_sub_release(&sub);
}

TEST_F(CInterfaceAllocationTest, UpdateBaseLeavesThePreviewAndTheReprPair) {
    const std::string k = key(longText("update-base"));
    const std::string serial = longText("NVR-B2-004711");
    const auto master = registry().addMaster(k, 1);
    registry().addReprDevice(serial, 2);
    const int failures = failEachAllocation(
        [&] { return ombrex_update_base(k.data(), k.size(), serial.data(), serial.size(), 2, 1); },
        [&] {
            EXPECT_TRUE(master->record->sn.empty());
            EXPECT_TRUE(master->record->uuid.empty());
            EXPECT_EQ(master->record->cn, -1);
            EXPECT_EQ(master->record->repr, -1);
        });
    EXPECT_GT(failures, 2);  // the key, the serial, the serial's copy, the uuid
    EXPECT_EQ(master->record->sn, serial);
    EXPECT_EQ(master->record->uuid.size(), 36u);
    EXPECT_EQ(master->record->repr, 1);
    EXPECT_FALSE(registry().existAndDelRepr(serial, 2)) << "the pair was consumed once";
}

TEST_F(CInterfaceAllocationTest, ReportMasterLeavesThePreviewOpen) {
    const std::string k = key(longText("report-master"));
    registry().addMaster(k, 1);
    registry().addSub(k, "sdk-7f3a", 5, 0);
    const int failures =
        failEachAllocation([&] { return ombrex_report_master(k.data(), k.size()); },
                           [&] { EXPECT_TRUE(registry().findMaster(k)); }, true);
    EXPECT_GT(failures, 1);
    EXPECT_FALSE(registry().findMaster(k));
}

TEST_F(CInterfaceAllocationTest, AddReprDeviceAddsNothing) {
    const std::string serial = longText("NVR-B2-004712");
    const int failures = failEachAllocation(
        [&] { return ombrex_add_repr_device(serial.data(), serial.size(), 3); },
        [&] {
            int32_t found = -1;
            EXPECT_EQ(ombrex_exist_and_del_repr(serial.data(), serial.size(), 3, &found),
                      OMBREX_OK);
            EXPECT_EQ(found, 0);
        });
    EXPECT_GT(failures, 1);
    EXPECT_TRUE(registry().existAndDelRepr(serial, 3));
}

}  // namespace
}  // namespace test
}  // namespace ombrex
