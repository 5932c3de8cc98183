#include <memory>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include <ombrex/Records/IChart.h>
#include <ombrex/Records/JSONStruct.h>
#include <ombrex/Records/SystemInfo.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include "Records/DclogRsp.h"
#include "tests/support/AllocationCounter.h"

namespace {

using protocol::DclogRsp;
using protocol::DclogRspData;
using protocol::IChart;
using protocol::IInboundData;
using protocol::IReturnData;
using protocol::SystemInfo;
using protocol::VideoPreviewMaster;
using protocol::VideoPreviewSub;

// The views through which records are held and released.
static_assert(std::has_virtual_destructor_v<IChart>);
static_assert(std::has_virtual_destructor_v<IInboundData>);
// Without a virtual destructor in the view, deleting a derived record through it would be
// undefined behaviour, so this is settled at compile time, before the release tests run.
static_assert(std::has_virtual_destructor_v<IReturnData>);
static_assert(std::is_abstract_v<IInboundData> && std::is_abstract_v<IReturnData>);
static_assert(!std::is_abstract_v<IChart>);
static_assert(std::is_base_of_v<IInboundData, VideoPreviewMaster> &&
              std::is_base_of_v<IChart, VideoPreviewMaster>);
static_assert(std::is_base_of_v<IInboundData, VideoPreviewSub> &&
              std::is_base_of_v<IChart, VideoPreviewSub>);
static_assert(std::is_base_of_v<IInboundData, SystemInfo> && std::is_base_of_v<IChart, SystemInfo>);
// Replies are return data and not charts, which is why the release table pairs them with
// IReturnData alone.
static_assert(std::is_base_of_v<IReturnData, DclogRsp> && !std::is_base_of_v<IChart, DclogRsp>);
static_assert(std::is_base_of_v<IReturnData, DclogRspData> &&
              !std::is_base_of_v<IInboundData, DclogRspData>);

// Integers start at -1 and texts start empty, so a field holding 0 can be told from one that was
// never set.
TEST(RecordStart, MasterFieldsAreUnset) {
    const VideoPreviewMaster m;
    for (int32_t value : {m.clientType, m.cn, m.r, m.v1, m.via, m.repr, m.playtype}) {
        EXPECT_EQ(value, -1);
    }
    // Going through pointers compares the members themselves; a braced list of strings would copy
    // each one first.
    for (const std::string* text :
         {&m.clnver, &m.sn, &m.start_t, &m.data_t, &m.display_t, &m.pw, &m.stop_t, &m.uuid}) {
        EXPECT_EQ(*text, "");
    }
}

TEST(RecordStart, SubFieldsAreUnset) {
    const VideoPreviewSub s;
    for (int32_t value : {s.clientType, s.seq, s.via, s.err})
        EXPECT_EQ(value, -1);
    for (const std::string* text : {&s.clnver, &s.uuid, &s.sdkuuid, &s.flow, &s.sbt, &s.sst}) {
        EXPECT_EQ(*text, "");
    }
}

TEST(RecordStart, HostFieldsAreEmpty) {
    const SystemInfo h;
    EXPECT_EQ(h.systemName, "");
    EXPECT_EQ(h.cpuId, "");
}

// Empty fixture template: the typed test below is compiled once for each type in AllRecords, so a
// record class joins the check by being added to that list.
template <class Record>
class EveryRecord : public ::testing::Test {};
using AllRecords =
    ::testing::Types<VideoPreviewMaster, VideoPreviewSub, SystemInfo, DclogRsp, DclogRspData>;
// Gives the typed tests readable names in place of the index that the framework passes to GetName.
// A type added to AllRecords needs its own branch, because the last return labels whatever matched
// nothing above as DclogRspData.
struct RecordTypeNames {
    template <class Record>
    static std::string GetName(int) {
        if (std::is_same_v<Record, VideoPreviewMaster>)
            return "VideoPreviewMaster";
        if (std::is_same_v<Record, VideoPreviewSub>)
            return "VideoPreviewSub";
        if (std::is_same_v<Record, SystemInfo>)
            return "SystemInfo";
        if (std::is_same_v<Record, DclogRsp>)
            return "DclogRsp";
        return "DclogRspData";
    }
};
TYPED_TEST_SUITE(EveryRecord, AllRecords, RecordTypeNames);

TYPED_TEST(EveryRecord, StartsWithNoKeysAndAnIgnoreListThatKeepsAll) {
    const TypeParam record;
    EXPECT_TRUE(record.presentKeys.empty());
    // Mode 0 leaves out the listed members, so together with an empty list it leaves out nothing.
    // Mode 1 with an empty list would write no member at all.
    EXPECT_EQ(record.ignoreMode, 0);
    EXPECT_TRUE(record.ignoreItems.empty());
}

TEST(RecordName, NamesAreConstantTexts) {
    struct Case {
        // Held through the base class, so recordName is reached by virtual dispatch and not by the
        // concrete type.
        std::unique_ptr<IInboundData> record;
        const char* name;
    };
    Case cases[] = {
        {std::make_unique<VideoPreviewMaster>(), "videoPreviewMaster"},
        {std::make_unique<VideoPreviewSub>(), "videoPreviewSub"},
        {std::make_unique<SystemInfo>(), "systemInfo"},
    };
    for (Case& c : cases) {
        // The pointer is fetched once and compared twice, before and after the record is
        // destroyed; fetching it again would defeat the second comparison.
        const char* name = c.record->recordName();
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
        // The text is not the record's: it stays readable after the record is gone.
        c.record.reset();
        EXPECT_STREQ(name, c.name);
    }
}

TEST(RecordValidity, EveryRecordIsValidWhateverTheArgument) {
    VideoPreviewMaster master;
    VideoPreviewSub sub;
    SystemInfo host;
    const int number = 0;
    const std::string text = "x";
    const IInboundData* records[] = {&master, &sub, &host};
    // The parameter is an untyped pointer, so the list mixes null, a record, an integer and a
    // string to show that the answer depends neither on the address nor on what lies behind it.
    const void* arguments[] = {nullptr, &master, &number, &text};
    for (const IInboundData* record : records) {
        for (const void* argument : arguments) {
            EXPECT_TRUE(record->isValid(argument)) << record->recordName();
        }
    }
}

// Fills every text member, presentKeys and the ignore list with texts too long to be stored
// inside the string object, so that each of them owns heap blocks.
const std::string kLong(40, 'x');

void fillHeavy(VideoPreviewMaster& m) {
    for (std::string* text :
         {&m.clnver, &m.sn, &m.start_t, &m.data_t, &m.display_t, &m.pw, &m.stop_t, &m.uuid}) {
        *text = kLong;
    }
    // The two keys differ because presentKeys is a set: equal texts would collapse into one entry
    // and lower the number of blocks the release test counts on.
    m.presentKeys = {kLong + "1", kLong + "2"};
    m.ignoreItems = {kLong + "3", kLong + "4"};
}

void fillHeavy(VideoPreviewSub& s) {
    for (std::string* text : {&s.clnver, &s.uuid, &s.sdkuuid, &s.flow, &s.sbt, &s.sst}) {
        *text = kLong;
    }
    s.presentKeys = {kLong + "1"};
    s.ignoreItems = {kLong + "2"};
}

void fillHeavy(SystemInfo& h) {
    h.systemName = kLong;
    h.cpuId = kLong;
    h.presentKeys = {kLong};
    h.ignoreItems = {kLong};
}

void fillHeavy(DclogRsp& r) {
    r.url = kLong;
    r.outbuf = kLong;
    r.presentKeys = {kLong};
    r.ignoreItems = {kLong};
}

void fillHeavy(DclogRspData& d) {
    // The inner reply is a member held by value, so its texts belong to the envelope's release as
    // well and must be freed along with it.
    fillHeavy(d.dclogRsp);
    d.presentKeys = {kLong};
    d.ignoreItems = {kLong};
}

// Result of one release run, with both counts relative to the same baseline so that blocks owned
// by the rest of the process cancel out.
struct ReleaseOutcome {
    long heldWhileAlive;  // blocks the record held beyond the counts before it was made
    long leftAfter;       // blocks still alive after the last owner let go
    bool expired;
};

// Makes a record, hands it to a shared pointer of the view type built from a pointer of that
// type (so that the deleter deletes through the view), and releases it.
template <class Record, class View>
ReleaseOutcome releaseThroughSharedView() {
    const long before = ombrex::test::liveAllocations();
    ReleaseOutcome outcome{};
    {
        // A plain new is needed here: make_shared would remember the concrete type and destroy the
        // record through that, leaving the view's destructor untested.
        Record* record = new Record;
        fillHeavy(*record);
        std::shared_ptr<View> owner(static_cast<View*>(record));
        std::weak_ptr<View> watch = owner;
        // Includes the shared pointer's control block and the containers' own storage, which is
        // why the test treats the expected number as a lower bound.
        outcome.heldWhileAlive = ombrex::test::liveAllocations() - before;
        owner.reset();
        // Must be read while watch is still in scope. The weak pointer also keeps the control
        // block allocated, so the final count waits until the block has closed.
        outcome.expired = watch.expired();
    }
    outcome.leftAfter = ombrex::test::liveAllocations() - before;
    return outcome;
}

// The way records are shared in practice: made as themselves, then viewed as a chart.
template <class Record>
ReleaseOutcome releaseThroughConvertedChart() {
    const long before = ombrex::test::liveAllocations();
    ReleaseOutcome outcome{};
    {
        auto record = std::make_shared<Record>();
        fillHeavy(*record);
        std::shared_ptr<IChart> chart = record;
        std::weak_ptr<IChart> watch = chart;
        // Leaves chart as the sole owner, so the later chart.reset() is what ends the record's
        // life.
        record.reset();
        outcome.heldWhileAlive = ombrex::test::liveAllocations() - before;
        chart.reset();
        outcome.expired = watch.expired();
    }
    outcome.leftAfter = ombrex::test::liveAllocations() - before;
    return outcome;
}

template <class Record, class View>
ReleaseOutcome releaseThroughUniqueView() {
    const long before = ombrex::test::liveAllocations();
    ReleaseOutcome outcome{};
    {
        auto record = std::make_unique<Record>();
        fillHeavy(*record);
        // Ownership moves to a pointer whose default deleter deletes a View, so freeing the whole
        // record depends on the virtual destructor.
        std::unique_ptr<View> owner(std::move(record));
        outcome.heldWhileAlive = ombrex::test::liveAllocations() - before;
        owner.reset();
        // A unique pointer has no weak counterpart to ask, so the flag is set by hand to let the
        // shared check in the test pass; the block counts carry the proof here.
        outcome.expired = true;
    }
    outcome.leftAfter = ombrex::test::liveAllocations() - before;
    return outcome;
}

TEST(RecordRelease, LastOwnerThroughAnyViewFreesTheWholeRecord) {
    struct Case {
        const char* name;
        // Every instantiation of the three helpers has this same signature, so one plain function
        // pointer type can hold them all.
        ReleaseOutcome (*run)();
        long minimumHeld;  // the record itself plus its heap texts
    };
    // For a master the minimum is 1 block for the record, 8 for its text members, 2 for the
    // presentKeys texts and 2 for the ignore texts, 13 together.
    const Case cases[] = {
        {"MasterAsChart", releaseThroughSharedView<VideoPreviewMaster, IChart>, 13},
        {"MasterAsInboundData", releaseThroughSharedView<VideoPreviewMaster, IInboundData>, 13},
        {"MasterConvertedToChart", releaseThroughConvertedChart<VideoPreviewMaster>, 13},
        {"MasterUniqueAsChart", releaseThroughUniqueView<VideoPreviewMaster, IChart>, 13},
        {"SubAsChart", releaseThroughSharedView<VideoPreviewSub, IChart>, 9},
        {"SubAsInboundData", releaseThroughSharedView<VideoPreviewSub, IInboundData>, 9},
        {"SubConvertedToChart", releaseThroughConvertedChart<VideoPreviewSub>, 9},
        {"HostAsChart", releaseThroughSharedView<SystemInfo, IChart>, 5},
        {"HostAsInboundData", releaseThroughSharedView<SystemInfo, IInboundData>, 5},
        {"ReplyAsReturnData", releaseThroughSharedView<DclogRsp, IReturnData>, 5},
        {"EnvelopeAsReturnData", releaseThroughSharedView<DclogRspData, IReturnData>, 8},
        {"EnvelopeUniqueAsReturnData", releaseThroughUniqueView<DclogRspData, IReturnData>, 8},
    };
    for (const Case& c : cases) {
        // The trace is set up before run() reads its baseline and lasts until after the final
        // count, so its own allocations do not show in the difference.
        SCOPED_TRACE(c.name);
        const ReleaseOutcome outcome = c.run();
        // The count must see the record's blocks, or the check below proves nothing.
        EXPECT_GE(outcome.heldWhileAlive, c.minimumHeld);
        EXPECT_TRUE(outcome.expired);
        // Exactly zero is required here, unlike the lower bound above: one text left behind would
        // already fail the case.
        EXPECT_EQ(outcome.leftAfter, 0);
    }
}

}  // namespace
