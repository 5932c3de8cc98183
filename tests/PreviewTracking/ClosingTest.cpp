// Closing previews: finalising the master and its subs and reporting each record once.

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include "Records/ValueForms.h"
#include "tests/PreviewTracking/TrackingFixture.h"
#include "tests/support/FakeHardwareSignature.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingTransport.h"
#include "tests/support/ReportAddress.h"

namespace ombrex {
namespace test {
namespace {

constexpr const char kSubTable[] = "6917_video_preview_sub";
constexpr const char kMasterTable[] = "6917_video_preview_master";

// Compared as whole vectors, so a missing, additional or reordered key in a report fails the test.
// The same holds for the master's keys below.
const std::vector<std::string> kSubKeys = {"clientType", "clnver", "uuid", "sdkuuid", "seq",
                                           "sbt",        "via",    "sst",  "flow"};
const std::vector<std::string> kMasterKeys = {
    "clientType", "display_t", "stop_t", "data_t", "clnver", "start_t", "cn",      "sn",
    "r",          "v1",        "pw",     "via",    "uuid",   "repr",    "playtype"};

// What the counter callback writes, and how often it ran.
struct CounterScript {
    int32_t liveTotal = 0;
    int32_t quentaLive = 0;
    int32_t cycle = 0;
    bool write = false;
    int calls = 0;
};
// Lives at namespace scope because the callback is a plain function that receives only the three
// counters and no context pointer.
CounterScript counterScript;

// Counts the call even when it writes nothing. Leaving the arguments untouched lets a test see the
// values the caller set them to beforehand.
void countingCallback(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    ++counterScript.calls;
    if (!counterScript.write)
        return;
    liveTotal = counterScript.liveTotal;
    quentaLive = counterScript.quentaLive;
    cycle = counterScript.cycle;
}

class ClosingTest : public TrackingTest {
  protected:
    // The script outlives each test, so it is replaced here; otherwise the call count and the
    // written values would leak into the next test.
    void SetUp() override {
        TrackingTest::SetUp();
        counterScript = CounterScript();
    }

    // Parses the recorded addresses in the order in which they were sent, so an index into the
    // result is a position in that order.
    static std::vector<ReportAddress> reports() {
        std::vector<ReportAddress> parsed;
        for (const std::string& a : RecordingTransport::addresses()) {
            parsed.push_back(parseReportAddress(a));
        }
        return parsed;
    }
};

TEST_F(ClosingTest, SubsAreReportedInOrderThenTheMaster) {
    const std::string k = key();
    {
        // The block ends the life of this holder before closing. A master that is still held would
        // not be reported by reportMaster().
        auto master = registry().addMaster(k, 1);
        ASSERT_TRUE(master);
        registry().updateBase(k, "SER-9", 2, 3);
        // The holders returned by addSub() are dropped at once, which leaves the registry as the
        // owner of the subs. The third argument is the stream type and the fourth the error code.
        registry().addSub(k, "sdk-a", 5, 1);
        registry().addSub(k, "sdk-b", 6, 0);
        registry().addSub(k, "sdk-c", 7, 0);
    }
    // Read before closing, because the key can no longer be found afterwards. The temporary holder
    // is gone at the end of the statement and so does not delay the report.
    const std::string uuid = registry().findMaster(k)->record->uuid;
    registry().reportMaster(k);

    const std::vector<ReportAddress> sent = reports();
    ASSERT_EQ(sent.size(), 4u);
    const char* sdk[] = {"sdk-a", "sdk-b", "sdk-c"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(sent[i].wellFormed);
        EXPECT_EQ(sent[i].base, kBaseUrl);
        EXPECT_EQ(sent[i].systemName(), kSubTable);
        EXPECT_EQ(sent[i].cpuId(), kFakeDefaultMac);
        EXPECT_EQ(sent[i].recordKeys(), kSubKeys);
        // Attempts are numbered from 0 in the order they were added.
        EXPECT_EQ(sent[i].value("seq"), std::to_string(i));
        EXPECT_EQ(sent[i].value("sdkuuid"), sdk[i]);
        EXPECT_EQ(sent[i].value("clientType"), "82");
        EXPECT_EQ(sent[i].value("clnver"), kInstalledVersion);
        // Each sub carries the uuid of the master that was open when it was added.
        EXPECT_EQ(sent[i].value("uuid"), uuid);
    }
    ASSERT_TRUE(sent[3].wellFormed);
    EXPECT_EQ(sent[3].base, kBaseUrl);
    EXPECT_EQ(sent[3].systemName(), kMasterTable);
    EXPECT_EQ(sent[3].cpuId(), kFakeDefaultMac);
    EXPECT_EQ(sent[3].recordKeys(), kMasterKeys);
    EXPECT_EQ(sent[3].value("sn"), "SER-9");
    EXPECT_EQ(sent[3].value("cn"), "2");
    EXPECT_EQ(sent[3].value("v1"), "3");
    EXPECT_EQ(sent[3].value("uuid"), uuid);
    EXPECT_EQ(sent[3].value("playtype"), "1");
    // sdk-a is skipped for its error 1, and sdk-b with stream type 6 gives "1". sdk-c has no error
    // either but comes too late to count.
    EXPECT_EQ(sent[3].value("via"), "1") << "the first attempt with err 0 was the second";

    // The address is sent as built, with the flag the report manager always passes.
    for (const RecordedRequest& request : RecordingTransport::requests()) {
        EXPECT_FALSE(request.flag);
        // A search backwards from position 0 can match only at the very start, so a result of 0
        // means the address begins with this text.
        EXPECT_EQ(request.address.rfind(std::string(kBaseUrl) + "/statistics.do?systemName=", 0),
                  0u)
            << request.address;
    }

    // Both containers forgot the key.
    EXPECT_FALSE(registry().findMaster(k));
    // Numbering starts again at 0; had the old subs stayed filed, this one would have got 3.
    EXPECT_EQ(registry().addSub(k, "next", 5, 0)->record->seq, 0);
}

TEST_F(ClosingTest, MasterWithoutSubsIsStoppedAndReportedAlone) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    // The clock is read on both sides of the closing, so the stop time can be checked against a
    // range instead of an exact value.
    const int64_t before = protocol::nowMilliseconds();
    registry().reportMaster(k);
    const int64_t after = protocol::nowMilliseconds();

    const std::vector<ReportAddress> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].systemName(), kMasterTable);
    EXPECT_TRUE(isTimeStampWithin(sent[0].value("stop_t"), before, after));
    EXPECT_EQ(sent[0].value("via"), "-1");
    EXPECT_FALSE(registry().findMaster(k));
}

// Stream types and error codes of the attempts, and the "via" the master ends with.
struct ViaChoiceCase {
    const char* name;
    // In the order in which they are added, which decides the outcome when several have error 0.
    std::vector<std::pair<int32_t, int32_t>> attempts;  // (stream type, err)
    std::string masterVia;
};

// Names the case in test output.
void PrintTo(const ViaChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class ViaChoiceTest : public ClosingTest, public ::testing::WithParamInterface<ViaChoiceCase> {};

// Adds the attempts of the case without keeping their holders, so that closing reports them all.
// The reports are then split by table, since the subs are sent along with the master.
TEST_P(ViaChoiceTest, MasterTakesTheViaOfTheFirstAttemptWithoutError) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    for (const auto& attempt : GetParam().attempts) {
        registry().addSub(k, "sdk", attempt.first, attempt.second);
    }
    registry().reportMaster(k);
    const std::vector<ReportAddress> masters =
        reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(masters[0].value("via"), GetParam().masterVia);
    // The choice of one attempt does not filter the reports: failed attempts are reported too.
    EXPECT_EQ(reportsOfTable(RecordingTransport::addresses(), kSubTable).size(),
              GetParam().attempts.size());
}

// In ErrorThenSuccess, type 6 is passed over for its error 5 and type 11 gives "20". AllFailed
// contains a negative code, so any value other than 0 has to count as an error, not just positive
// ones. SuccessLast shows that the search runs to the last attempt, where type 17 gives "8".
INSTANTIATE_TEST_SUITE_P(
    Attempts, ViaChoiceTest,
    ::testing::Values(
        ViaChoiceCase{"NoSubs", {}, "-1"},
        ViaChoiceCase{"ErrorThenSuccess", {{6, 5}, {11, 0}}, "20"},
        ViaChoiceCase{"BothSucceed", {{11, 0}, {6, 0}}, "20"},
        ViaChoiceCase{"AllFailed", {{6, 5}, {11, -1}, {17, 3}}, "-1"},
        // The first attempt without error counts even when its stream type maps to nothing.
        ViaChoiceCase{"FirstSuccessWithUnknownType", {{9, 0}, {11, 0}}, "-1"},
        ViaChoiceCase{"SuccessLast", {{6, 1}, {7, 2}, {17, 0}}, "8"}),
    [](const ::testing::TestParamInfo<ViaChoiceCase>& info) {
        // GoogleTest builds the test's name from this text, so the names must be unique within the
        // suite and consist of letters, digits and underscores.
        return std::string(info.param.name);
    });

TEST_F(ClosingTest, SubsWithoutErrorZeroLeaveAViaTheClientSet) {
    const std::string k = key();
    auto master = registry().addMaster(k, 0);
    // Writes straight into the record the registry has filed, so the value is there when closing
    // looks at it.
    master->record->via = 6;
    master.reset();
    // Stream type 11 would give 20, but error 4 rules the attempt out, so the 6 set above has to
    // survive.
    registry().addSub(k, "sdk", 11, 4);
    registry().reportMaster(k);
    const auto masters = reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(masters[0].value("via"), "6");
}

// Bytes counted on one attempt and the figure it is reported with.
struct FlowUnitCase {
    const char* name;
    // Passed to updateFlow() one by one, so the case also covers how they are summed.
    std::vector<int32_t> deltas;
    std::string reported;
};

// Names the case in test output.
void PrintTo(const FlowUnitCase& c, std::ostream* os) {
    *os << c.name;
}

class FlowUnitTest : public ClosingTest, public ::testing::WithParamInterface<FlowUnitCase> {};

// Adds up the deltas on a single attempt and checks the figure only after closing, where the
// conversion from bytes takes place.
TEST_P(FlowUnitTest, FlowIsReportedInUnitsOf1024TruncatedTowardZero) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    auto sub = registry().addSub(k, "sdk", 5, 0);
    for (int32_t delta : GetParam().deltas)
        registry().updateFlow(k, delta);
    // The holder has to go before closing, or the sub's report would wait for it and the list
    // below would be empty.
    sub.reset();
    registry().reportMaster(k);
    const auto subs = reportsOfTable(RecordingTransport::addresses(), kSubTable);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].value("flow"), GetParam().reported);
}

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// Truncated counts 4095 bytes, which gives 3 and not a rounded 4. -1500 / 1024 is about -1.46 and
// gives -1, where rounding down would give -2. Beyond32Bits adds 2147483647 twice and then 2,
// which makes 4294967296 bytes or 4194304 units; a 32-bit sum could not hold it.
INSTANTIATE_TEST_SUITE_P(
    Figures, FlowUnitTest,
    ::testing::Values(FlowUnitCase{"Empty", {}, "0"}, FlowUnitCase{"Zero", {0}, "0"},
                      FlowUnitCase{"Below1024", {1023}, "0"},
                      FlowUnitCase{"Exactly1024", {1024}, "1"},
                      FlowUnitCase{"Exactly2048", {2048}, "2"},
                      FlowUnitCase{"Truncated", {3 * 1024 + 1023}, "3"},
                      FlowUnitCase{"NegativeAboveMinus1024", {-1023}, "0"},
                      FlowUnitCase{"NegativeTruncatedTowardZero", {-1500}, "-1"},
                      FlowUnitCase{"NegativeExact", {-2048}, "-2"},
                      FlowUnitCase{"Beyond32Bits", {kMax32, kMax32, 2}, "4194304"}),
    [](const ::testing::TestParamInfo<FlowUnitCase>& info) {
        return std::string(info.param.name);
    });

// Bytes go to the attempt added last: 5000 to s0, nothing to s1 and 2048 to s2. 5000 / 1024
// truncates to 4, and the remainder is not carried over to a later attempt.
TEST_F(ClosingTest, EachAttemptIsConvertedOnItsOwn) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    registry().addSub(k, "s0", 5, 0);
    registry().updateFlow(k, 5000);
    registry().addSub(k, "s1", 5, 0);
    registry().addSub(k, "s2", 5, 0);
    registry().updateFlow(k, 2048);
    registry().reportMaster(k);
    const auto subs = reportsOfTable(RecordingTransport::addresses(), kSubTable);
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0].value("flow"), "4");
    EXPECT_EQ(subs[1].value("flow"), "0");
    EXPECT_EQ(subs[2].value("flow"), "2");
}

// Adding a second attempt stops the first, so by closing time only the second is still without a
// stop time.
TEST_F(ClosingTest, OnlyTheLastAttemptIsStoppedAtClosing) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    auto first = registry().addSub(k, "s0", 5, 0);
    auto second = registry().addSub(k, "s1", 5, 0);
    // The first attempt's stop time was written when the second was added, and it is the same text
    // as the second's start time.
    const std::string firstStop = first->record->sst;
    ASSERT_EQ(firstStop, second->record->sbt);
    first.reset();
    second.reset();
    // Let the clock move on, so that a fresh stop time for the first sub would show.
    const int64_t secondStart = protocol::decimalToInt64(firstStop);
    // Spins until the millisecond clock has passed that time. Within the same millisecond, a
    // wrongly rewritten stop time could read the same as the old one.
    while (protocol::nowMilliseconds() <= secondStart) {
    }

    const int64_t before = protocol::nowMilliseconds();
    registry().reportMaster(k);
    const int64_t after = protocol::nowMilliseconds();
    const auto subs = reportsOfTable(RecordingTransport::addresses(), kSubTable);
    ASSERT_EQ(subs.size(), 2u);
    // Still the time from before the closing; only the second attempt's stop time falls between
    // before and after.
    EXPECT_EQ(subs[0].value("sst"), firstStop);
    EXPECT_EQ(subs[1].value("sbt"), firstStop);
    EXPECT_TRUE(isTimeStampWithin(subs[1].value("sst"), before, after));
}

TEST_F(ClosingTest, StopTimeTheClientSetOnTheLastAttemptIsKept) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    // The temporary holder ends with this statement, but the registry keeps the record, so the
    // text set here is what closing finds.
    registry().addSub(k, "sdk", 5, 0)->record->sst = "1234567";
    registry().reportMaster(k);
    const auto subs = reportsOfTable(RecordingTransport::addresses(), kSubTable);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].value("sst"), "1234567");
}

// Which of "stop_t" and "pw" hold text before closing.
struct FilledCase {
    const char* name;
    const char* stop_t;  // null: left empty
    const char* pw;      // null: left empty
};

// Names the case in test output.
void PrintTo(const FilledCase& c, std::ostream* os) {
    *os << c.name;
}

class FilledFieldsTest : public ClosingTest, public ::testing::WithParamInterface<FilledCase> {};

// Runs the four combinations of filled and empty fields, to show that each field is decided on its
// own. The holder is confined to a block so that the master is reported at closing.
TEST_P(FilledFieldsTest, StopTimeAndCounterMessageAreWrittenOnlyWhileEmpty) {
    const std::string k = key();
    registry().setCallBack(&countingCallback, nullptr);
    {
        auto master = registry().addMaster(k, 0);
        ASSERT_TRUE(master);
        if (GetParam().stop_t)
            master->record->stop_t = GetParam().stop_t;
        if (GetParam().pw)
            master->record->pw = GetParam().pw;
    }
    const int64_t before = protocol::nowMilliseconds();
    registry().reportMaster(k);
    const int64_t after = protocol::nowMilliseconds();

    const auto masters = reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    ASSERT_EQ(masters.size(), 1u);
    if (GetParam().stop_t) {
        EXPECT_EQ(masters[0].value("stop_t"), GetParam().stop_t);
    } else {
        EXPECT_TRUE(isTimeStampWithin(masters[0].value("stop_t"), before, after));
    }
    if (GetParam().pw) {
        EXPECT_EQ(masters[0].value("pw"), GetParam().pw);
        EXPECT_EQ(counterScript.calls, 0) << "a filled message needs no callback";
    } else {
        // The callback ran but wrote nothing, as the script was reset with write off, so the
        // counters stay 0 and the message shows 1, 1 and 0.
        EXPECT_EQ(masters[0].value("pw"), "liveTotal:1, quentaLive:1, cycle:0");
        EXPECT_EQ(counterScript.calls, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, FilledFieldsTest,
                         ::testing::Values(FilledCase{"BothEmpty", nullptr, nullptr},
                                           FilledCase{"StopTimeFilled", "1000", nullptr},
                                           FilledCase{"MessageFilled", nullptr, "client text"},
                                           FilledCase{"BothFilled", "1000", "client text"}),
                         [](const ::testing::TestParamInfo<FilledCase>& info) {
                             return std::string(info.param.name);
                         });

// What the callback writes into its three counters, and the message built from them.
struct CounterCase {
    const char* name;
    // False leaves the three counters as the caller set them; the numbers below then play no part.
    bool write;
    int32_t liveTotal, quentaLive, cycle;
    std::string message;
};

// Names the case in test output.
void PrintTo(const CounterCase& c, std::ostream* os) {
    *os << c.name;
}

class CounterMessageTest : public ClosingTest, public ::testing::WithParamInterface<CounterCase> {};

// Puts the numbers of the case into the shared script, which the callback hands over during
// closing. The script has to be filled before reportMaster(), the call that runs the callback.
TEST_P(CounterMessageTest, MessageAddsOneToTheFirstTwoCounters) {
    const std::string k = key();
    counterScript.write = GetParam().write;
    counterScript.liveTotal = GetParam().liveTotal;
    counterScript.quentaLive = GetParam().quentaLive;
    counterScript.cycle = GetParam().cycle;
    registry().setCallBack(&countingCallback, nullptr);
    ASSERT_TRUE(registry().addMaster(k, 0));
    registry().reportMaster(k);

    EXPECT_EQ(counterScript.calls, 1);
    const auto masters = reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(masters[0].value("pw"), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, CounterMessageTest,
    ::testing::Values(
        CounterCase{"Untouched", false, 0, 0, 0, "liveTotal:1, quentaLive:1, cycle:0"},
        CounterCase{"Written", true, 5, 7, 9, "liveTotal:6, quentaLive:8, cycle:9"},
        CounterCase{"Negative", true, -1, -2, -3, "liveTotal:0, quentaLive:-1, cycle:-3"},
        CounterCase{"Large", true, 1000000, 0, 2147483647,
                    "liveTotal:1000001, quentaLive:1, cycle:2147483647"},
        CounterCase{"Top", true, 2147483647, 2147483647, 2147483647,
                    "liveTotal:2147483648, quentaLive:2147483648, cycle:2147483647"},
        CounterCase{"Bottom", true, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1,
                    "liveTotal:-2147483647, quentaLive:-2147483647, cycle:-2147483648"}),
    [](const ::testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

TEST_F(ClosingTest, WithoutCallbackTheMessageStaysEmpty) {
    const std::string k = key();
    registry().setCallBack(&countingCallback, nullptr);
    // The second argument is not null here, so it is the null function alone that switches the
    // callback off.
    registry().setCallBack(nullptr, &counterScript);  // switches the callback off again
    ASSERT_TRUE(registry().addMaster(k, 0));
    registry().reportMaster(k);
    EXPECT_EQ(counterScript.calls, 0);
    const auto masters = reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(masters[0].value("pw"), "");
}

TEST_F(ClosingTest, LatestCallbackIsTheOneCalled) {
    const std::string k = key();
    // Would show as cycle:99 in the message if this first callback were still the one used.
    registry().setCallBack([](int32_t&, int32_t&, int32_t& cycle) { cycle = 99; }, nullptr);
    registry().setCallBack(&countingCallback, nullptr);
    ASSERT_TRUE(registry().addMaster(k, 0));
    registry().reportMaster(k);
    EXPECT_EQ(counterScript.calls, 1);
    const auto masters = reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(masters[0].value("pw"), "liveTotal:1, quentaLive:1, cycle:0");
}

// The first closing sends two reports, one sub and one master. The second finds no master under
// the key, so it neither sends a report nor runs the callback.
TEST_F(ClosingTest, SecondCloseDoesNothing) {
    const std::string k = key();
    registry().setCallBack(&countingCallback, nullptr);
    ASSERT_TRUE(registry().addMaster(k, 0));
    registry().addSub(k, "sdk", 5, 0);
    registry().reportMaster(k);
    ASSERT_EQ(RecordingTransport::count(), 2u);
    registry().reportMaster(k);
    EXPECT_EQ(RecordingTransport::count(), 2u);
    EXPECT_EQ(counterScript.calls, 1);
}

// Without a master the call returns with the subs untouched: their byte count is not divided, no
// stop time is set and they stay filed.
TEST_F(ClosingTest, ClosingAKeyWithoutMasterLeavesItsSubsAlone) {
    const std::string k = key();
    auto sub = registry().addSub(k, "sdk", 5, 0);
    registry().updateFlow(k, 2048);
    registry().reportMaster(k);
    EXPECT_EQ(RecordingTransport::count(), 0u);
    EXPECT_EQ(sub->record->flow, "2048") << "not converted";
    EXPECT_EQ(sub->record->sst, "") << "not stopped";
    // A number of 1 shows that the earlier sub, number 0, still counts.
    EXPECT_EQ(registry().addSub(k, "sdk", 5, 0)->record->seq, 1) << "still filed";
}

// Subs belong to a key and not to a master object, so those added first are closed by a master
// opened later.
TEST_F(ClosingTest, SubsFiledBeforeTheMasterAreClosedWithIt) {
    const std::string k = key();
    registry().addSub(k, "early", 5, 0);
    registry().updateFlow(k, 4096);
    ASSERT_TRUE(registry().addMaster(k, 0));
    registry().reportMaster(k);
    const auto subs = reportsOfTable(RecordingTransport::addresses(), kSubTable);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].value("sdkuuid"), "early");
    EXPECT_EQ(subs[0].value("flow"), "4");
    // No master was open when the sub was added, and opening one later does not fill in the uuid.
    EXPECT_EQ(subs[0].value("uuid"), "");
    EXPECT_EQ(RecordingTransport::count(), 2u);
}

// Closing finalises the record at once, but the report is sent only when the last holder is gone.
// Stop time and via are therefore fixed at closing and not at the moment of sending.
TEST_F(ClosingTest, HeldMasterIsReportedWhenTheClientLetsItGo) {
    const std::string k = key();
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    registry().addSub(k, "sdk", 5, 0);
    registry().reportMaster(k);

    const auto subsAtClose = reportsOfTable(RecordingTransport::addresses(), kSubTable);
    EXPECT_EQ(subsAtClose.size(), 1u);
    EXPECT_EQ(RecordingTransport::count(), 1u) << "the master waits for its holder";
    EXPECT_FALSE(registry().findMaster(k)) << "but it is closed";
    EXPECT_FALSE(master->record->stop_t.empty());
    // Stream type 5 without an error gives 0, so the via was already taken from the attempt; a
    // master without attempts ends with -1.
    EXPECT_EQ(master->record->via, 0);

    // Copied now, because master can no longer be used to reach the record after the reset.
    const std::string stop = master->record->stop_t;
    master.reset();
    const auto masters = reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(masters[0].value("stop_t"), stop);
    EXPECT_EQ(masters[0].value("via"), "0");
    EXPECT_EQ(RecordingTransport::count(), 2u);
}

// The counterpart for a sub: the master's report does not wait for it and goes out first, which
// reverses the usual order.
TEST_F(ClosingTest, HeldSubIsReportedWhenTheClientLetsItGo) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    auto held = registry().addSub(k, "held", 5, 0);
    registry().updateFlow(k, 3072);
    registry().reportMaster(k);
    ASSERT_EQ(RecordingTransport::count(), 1u);
    EXPECT_EQ(parseReportAddress(RecordingTransport::addresses()[0]).systemName(), kMasterTable);
    // 3072 / 1024 is 3, and the holder sees it because it shares the record with the registry.
    EXPECT_EQ(held->record->flow, "3") << "finalised at closing all the same";

    held.reset();
    const auto subs = reportsOfTable(RecordingTransport::addresses(), kSubTable);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].value("sdkuuid"), "held");
    EXPECT_EQ(subs[0].value("flow"), "3");
}

TEST_F(ClosingTest, FoundHolderDelaysTheReportLikeTheOneFromAddMaster) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    auto found = registry().findMaster(k);
    registry().reportMaster(k);
    EXPECT_EQ(RecordingTransport::count(), 0u);
    // A copy shares ownership, so letting go of the original alone sends nothing; the report
    // leaves with the last of the two.
    auto copy = found;
    found.reset();
    EXPECT_EQ(RecordingTransport::count(), 0u);
    copy.reset();
    EXPECT_EQ(RecordingTransport::count(), 1u);
}

TEST_F(ClosingTest, ReleaseManagerClosesEveryOpenMaster) {
    const std::vector<std::string> keys = {key("a"), key("b"), key("c")};
    for (const std::string& k : keys) {
        ASSERT_TRUE(registry().addMaster(k, 0));
        // The key doubles as the serial number, and the sub's id is derived from it, so each
        // report can be traced back to its master.
        registry().updateBase(k, k, 1, 0);
        registry().addSub(k, k + "/sub", 5, 0);
    }
    registry().releaseManager();
    for (const std::string& k : keys)
        EXPECT_FALSE(registry().findMaster(k)) << k;

    const auto masters = reportsOfTable(RecordingTransport::addresses(), kMasterTable);
    const auto subs = reportsOfTable(RecordingTransport::addresses(), kSubTable);
    ASSERT_EQ(masters.size(), 3u);
    ASSERT_EQ(subs.size(), 3u);
    std::vector<std::string> reportedSerials;
    for (const auto& m : masters)
        reportedSerials.push_back(m.value("sn"));
    // The order in which the masters are closed is not part of the check; only the set of serial
    // numbers is.
    EXPECT_THAT(reportedSerials, ::testing::UnorderedElementsAreArray(keys));

    // Each closing reports its subs before its own master.
    const std::vector<ReportAddress> sent = reports();
    ASSERT_EQ(sent.size(), 6u);
    // The six reports are taken in pairs of one sub and its master. Matching the ids shows that
    // the pairs belong together and that closings do not interleave.
    for (size_t i = 0; i < sent.size(); i += 2) {
        EXPECT_EQ(sent[i].systemName(), kSubTable);
        EXPECT_EQ(sent[i + 1].systemName(), kMasterTable);
        EXPECT_EQ(sent[i].value("sdkuuid"), sent[i + 1].value("sn") + "/sub");
    }

    // Clears the recorded requests, so that a count of 0 speaks for the second call alone.
    RecordingTransport::reset();
    registry().releaseManager();
    EXPECT_EQ(RecordingTransport::count(), 0u) << "nothing left to close";
}

// Only keys with an open master are closed. The orphan must come through unconverted, unstopped
// and still filed.
TEST_F(ClosingTest, ReleaseManagerLeavesSubsWithoutMasterAlone) {
    const std::string orphan = key("orphan");
    const std::string open = key("open");
    auto orphanSub = registry().addSub(orphan, "orphan", 5, 0);
    registry().updateFlow(orphan, 2048);
    ASSERT_TRUE(registry().addMaster(open, 0));

    registry().releaseManager();
    EXPECT_EQ(RecordingTransport::count(), 1u) << "only the open master";
    EXPECT_EQ(orphanSub->record->flow, "2048");
    EXPECT_EQ(orphanSub->record->sst, "");
    // The registry remains an owner, so giving up this holder is not the end of the record and
    // sends nothing.
    orphanSub.reset();
    EXPECT_EQ(RecordingTransport::count(), 1u) << "the registry still holds the orphan sub";

    // Still filed: it goes with the master opened under its key later.
    registry().updateFlow(orphan, 2048);
    ASSERT_TRUE(registry().addMaster(orphan, 0));
    registry().reportMaster(orphan);
    const auto subs = reportsOfTable(RecordingTransport::addresses(), kSubTable);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].value("sdkuuid"), "orphan");
    // 2048 + 2048 bytes are 4096, which gives 4. Had the release already converted the first part
    // to 2, the sum would be 2050 and the figure 2.
    EXPECT_EQ(subs[0].value("flow"), "4");
}

// A throwing transport must neither reach the caller nor stop the reports that follow, and the
// failed report is not tried again.
TEST_F(ClosingTest, ReportThatThrowsIsDroppedAndTheNextOneIsSent) {
    const std::string k = key();
    const std::string next = key("next");
    LogCapture capture;
    TransportReply failing;
    failing.throws = true;
    failing.outbuf = "transport broke down";
    // Answers the next request only, so of the three reports below just the first sub's fails.
    RecordingTransport::queueReply(failing);

    ASSERT_TRUE(registry().addMaster(k, 0));
    registry().addSub(k, "throws", 5, 0);
    registry().addSub(k, "after", 5, 0);
    EXPECT_NO_THROW(registry().reportMaster(k));
    EXPECT_FALSE(registry().findMaster(k));

    const std::vector<ReportAddress> sent = reports();
    // The transport records a request even when it then throws, so the failed report counts here
    // too.
    ASSERT_EQ(sent.size(), 3u) << "each record was handed over once";
    EXPECT_EQ(sent[0].value("sdkuuid"), "throws");
    EXPECT_EQ(sent[1].value("sdkuuid"), "after");
    EXPECT_EQ(sent[2].systemName(), kMasterTable);

    bool logged = false;
    // Searches for the text of the exception, which ties the log line to this failure and not to
    // some other message.
    for (const LogLine& line : capture.lines()) {
        if (line.message.find("transport broke down") != std::string::npos)
            logged = true;
    }
    EXPECT_TRUE(logged) << "the dropped report leaves a log line";

    // A master whose own report throws does not disturb the caller either.
    RecordingTransport::queueReply(failing);
    ASSERT_TRUE(registry().addMaster(next, 0));
    EXPECT_NO_THROW(registry().reportMaster(next));
    // The key is free again after the failed report, so a new master can be opened under it and
    // reported as usual.
    ASSERT_TRUE(registry().addMaster(next, 0));
    registry().reportMaster(next);
    // Three requests from the first closing, one that threw and one that went through.
    EXPECT_EQ(RecordingTransport::count(), 5u);
}

}  // namespace
}  // namespace test
}  // namespace ombrex
