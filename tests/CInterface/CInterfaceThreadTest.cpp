// Handles and the callback used from a thread of the client that did not open the preview: the
// same reports, the callback on the closing thread with its user pointer, the holder reported
// where its last handle goes.

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <ombrex/ombrex_c.h>
#include "tests/PreviewTracking/TrackingFixture.h"
#include "tests/support/RecordingTransport.h"
#include "tests/support/ReportAddress.h"

namespace ombrex {
namespace test {
namespace {

using CInterfaceThreadTest = TrackingTest;

struct CallbackSeen {
    int calls = 0;
    std::thread::id thread;
};

void OMBREX_CALL counters(int32_t* liveTotal, int32_t*, int32_t*, void* user) {
    CallbackSeen* seen = static_cast<CallbackSeen*>(user);
    ++seen->calls;
    seen->thread = std::this_thread::get_id();
    *liveTotal = 6;
}

// What one preview gave, with its handles used on `worker` (or on the calling thread).
struct Outcome {
    std::string uuid;  // read through the master's handle
    int32_t seq = -1;  // read through the sub's handle
    size_t reportsWhileHeld = 0;
    size_t reportsAfterRelease = 0;
    int callbackCalls = 0;
    bool callbackOnClosingThread = false;
    std::string pw, flow, via;

    bool operator==(const Outcome& o) const {
        return uuid.size() == o.uuid.size() && seq == o.seq &&
               reportsWhileHeld == o.reportsWhileHeld &&
               reportsAfterRelease == o.reportsAfterRelease && callbackCalls == o.callbackCalls &&
               callbackOnClosingThread == o.callbackOnClosingThread && pw == o.pw &&
               flow == o.flow && via == o.via;
    }
};

Outcome runPreview(const std::string& k, bool onAnotherThread) {
    RecordingTransport::reset();
    CallbackSeen seen;
    EXPECT_EQ(ombrex_set_callback(&counters, &seen), OMBREX_OK);
    ombrex_master* master = nullptr;
    ombrex_sub* sub = nullptr;
    EXPECT_EQ(ombrex_add_master(k.data(), k.size(), 1, &master), OMBREX_OK);
    EXPECT_EQ(ombrex_update_base(k.data(), k.size(), "CAM-B2-000777", 13, 4, 0), OMBREX_OK);
    EXPECT_EQ(ombrex_add_sub(k.data(), k.size(), "sdk-7f3a", 8, 11, 0, &sub), OMBREX_OK);

    Outcome outcome;
    std::thread::id closer;
    const auto useAndClose = [&] {
        closer = std::this_thread::get_id();
        char text[64];
        size_t length = 0;
        EXPECT_EQ(ombrex_master_uuid(master, text, sizeof text, &length), OMBREX_OK);
        outcome.uuid.assign(text, length);
        EXPECT_EQ(ombrex_sub_seq(sub, &outcome.seq), OMBREX_OK);
        EXPECT_EQ(ombrex_update_flow(k.data(), k.size(), 4096), OMBREX_OK);
        EXPECT_EQ(ombrex_report_master(k.data(), k.size()), OMBREX_OK);
        outcome.reportsWhileHeld = RecordingTransport::count();
        EXPECT_EQ(ombrex_sub_release(&sub), OMBREX_OK);
        EXPECT_EQ(ombrex_master_release(&master), OMBREX_OK);
        outcome.reportsAfterRelease = RecordingTransport::count();
    };
    if (onAnotherThread) {
        std::thread worker(useAndClose);
        worker.join();
    } else {
        useAndClose();
    }
    EXPECT_EQ(ombrex_set_callback(nullptr, nullptr), OMBREX_OK);
    outcome.callbackCalls = seen.calls;
    outcome.callbackOnClosingThread = seen.thread == closer;
    const auto addresses = RecordingTransport::addresses();
    const auto masters = reportsOfTable(addresses, "6917_video_preview_master");
    const auto subs = reportsOfTable(addresses, "6917_video_preview_sub");
    if (masters.size() == 1 && subs.size() == 1) {
        outcome.pw = masters[0].value("pw");
        outcome.via = masters[0].value("via");
        outcome.flow = subs[0].value("flow");
        EXPECT_EQ(masters[0].value("uuid"), outcome.uuid);
        EXPECT_EQ(subs[0].value("uuid"), outcome.uuid);
    }
    return outcome;
}

TEST_F(CInterfaceThreadTest, HandlesAndTheCallbackBehaveTheSameOnAnotherThread) {
    const Outcome here = runPreview(key("here"), false);
    const Outcome there = runPreview(key("there"), true);
    EXPECT_EQ(here.uuid.size(), 36u);
    EXPECT_EQ(here.seq, 0);
    EXPECT_EQ(here.reportsWhileHeld, 0u) << "both handles hold their records";
    EXPECT_EQ(here.reportsAfterRelease, 2u);
    EXPECT_EQ(here.callbackCalls, 1);
    EXPECT_TRUE(here.callbackOnClosingThread);
    EXPECT_EQ(here.pw, "liveTotal:7, quentaLive:1, cycle:0");
    EXPECT_EQ(here.flow, "4");
    EXPECT_EQ(here.via, "20");
    EXPECT_TRUE(here == there) << "pw " << there.pw << ", flow " << there.flow << ", reports "
                               << there.reportsWhileHeld << "/" << there.reportsAfterRelease
                               << ", callback on the closing thread "
                               << there.callbackOnClosingThread;
}

}  // namespace
}  // namespace test
}  // namespace ombrex
