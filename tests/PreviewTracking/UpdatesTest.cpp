// Updates of open previews: device identity, repr mark, time stamps, "r" and the byte count.

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include "Records/ValueForms.h"
#include "tests/PreviewTracking/TrackingFixture.h"

namespace ombrex {
namespace test {
namespace {

using UpdatesTest = TrackingTest;

// Waits until the millisecond clock has moved past `stamp`, so that a second time stamp would
// differ from the first.
void waitPast(const std::string& stamp) {
    // The stamp is decimal text, so it is turned into a number to be compared with the clock.
    const int64_t value = protocol::decimalToInt64(stamp);
    // Spins without sleeping until the clock is strictly greater: for stamp "1000" the first
    // reading that ends the loop is 1001. Equality is not enough, because a second stamp taken in
    // the same millisecond would have the same text and hide an overwrite.
    while (protocol::nowMilliseconds() <= value) {
    }
}

// True for 36 characters of upper-case hex digits grouped 8-4-4-4-12. regex_match needs the whole
// text to fit, so braces, surrounding blanks or lower-case digits give false, and so does an empty
// string.
bool isGuidText(const std::string& text) {
    // Static, so the pattern is compiled on the first call only.
    static const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return std::regex_match(text, guid);
}

// The second updateBase brings a different value for each of the three arguments, so an overwrite
// of any one field would show.
TEST_F(UpdatesTest, UpdateBaseFieldsAreFirstWriteWins) {
    const std::string k = key();
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    // Refers into the master's own record, so the checks see what the latest registry call left
    // there without another lookup.
    const protocol::VideoPreviewMaster& r = *master->record;

    registry().updateBase(k, "SERIAL-A", 4, 11);
    EXPECT_EQ(r.sn, "SERIAL-A");
    EXPECT_EQ(r.cn, 4);
    EXPECT_EQ(r.v1, 11);
    EXPECT_TRUE(isGuidText(r.uuid)) << r.uuid;
    // Copied by value; a reference would follow a regenerated identifier and the last comparison
    // could not fail.
    const std::string uuid = r.uuid;

    registry().updateBase(k, "SERIAL-B", 5, 12);
    EXPECT_EQ(r.sn, "SERIAL-A");
    EXPECT_EQ(r.cn, 4);
    EXPECT_EQ(r.v1, 11);
    EXPECT_EQ(r.uuid, uuid) << "the identifier is made once";
}

// An empty serial and -1 count as "not given": they leave the field as it was, so the first call
// that brings a real value still gets to set it.
TEST_F(UpdatesTest, UnsetArgumentsLeaveFieldsOpenForALaterUpdateBase) {
    const std::string k = key();
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    const protocol::VideoPreviewMaster& r = *master->record;

    registry().updateBase(k, "", -1, -1);
    EXPECT_EQ(r.sn, "");
    EXPECT_EQ(r.cn, -1);
    EXPECT_EQ(r.v1, -1);
    // The identifier does not wait for real arguments: a call that brings none already makes it.
    EXPECT_TRUE(isGuidText(r.uuid));

    // Zero is a real value for both numbers, unlike -1, so it must be stored. A check such as
    // "greater than 0" in updateBase would fail here.
    registry().updateBase(k, "SERIAL-C", 0, 0);
    EXPECT_EQ(r.sn, "SERIAL-C");
    EXPECT_EQ(r.cn, 0);
    EXPECT_EQ(r.v1, 0);
}

// The mark follows the pending pairs, not the first-write rule: updateBase looks up the serial and
// channel it was given, removes a match, and writes 1 or 0 over the previous mark.
TEST_F(UpdatesTest, ReprReflectsOnlyTheLatestUpdateBase) {
    const std::string k = key();
    const std::string serial = key("serial");
    const std::string other = key("other");
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    const protocol::VideoPreviewMaster& r = *master->record;

    registry().addReprDevice(serial, 3);
    registry().addReprDevice(other, 8);

    registry().updateBase(k, serial, 3, 0);
    EXPECT_EQ(r.repr, 1);
    // existAndDelRepr removes what it finds, so it serves both as a question and as a clean-up.
    // False here means that updateBase had already taken the pair out.
    EXPECT_FALSE(registry().existAndDelRepr(serial, 3)) << "the matching pair is consumed";
    registry().addReprDevice(serial, 3);
    // Adding the pair again and taking it out by hand leaves none pending for this serial and
    // channel, so the next updateBase has to turn the 1 back into 0.
    ASSERT_TRUE(registry().existAndDelRepr(serial, 3));

    registry().updateBase(k, serial, 3, 0);
    EXPECT_EQ(r.repr, 0) << "the pair was gone, so the mark is cleared";

    // The lookup uses this call's arguments, not the stored "sn" and "cn".
    registry().updateBase(k, other, 8, 0);
    // The stored serial and channel stay those of the first call, while the mark becomes 1 through
    // the pair (other, 8). A lookup with the stored values would have found nothing and given 0.
    EXPECT_EQ(r.repr, 1);
    EXPECT_EQ(r.sn, serial);
    EXPECT_EQ(r.cn, 3);
    EXPECT_FALSE(registry().existAndDelRepr(other, 8));
}

// The channel is signed in updateBase but unsigned in the pair: -1 converted to 32 unsigned bits
// is 0xFFFFFFFF, so the two match. That -1 also means "not given" for the stored channel does not
// stop the lookup.
TEST_F(UpdatesTest, NegativeChannelMatchesTheReprPairWithTheSameBits) {
    const std::string k = key();
    const std::string serial = key("serial");
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    registry().addReprDevice(serial, 0xFFFFFFFFu);
    registry().updateBase(k, serial, -1, 0);
    EXPECT_EQ(master->record->repr, 1);
    EXPECT_FALSE(registry().existAndDelRepr(serial, 0xFFFFFFFFu));
}

// Covers two ways of not being open: a key that never had a master, and one whose master was
// closed by reportMaster.
TEST_F(UpdatesTest, UpdatesOfAKeyThatIsNotOpenChangeNothing) {
    const std::string neverOpened = key("never");
    const std::string closed = key("closed");
    const std::string serial = key("serial");
    ASSERT_TRUE(registry().addMaster(closed, 0));
    registry().reportMaster(closed);
    // This pair is a probe: had updateBase looked for it before finding that the key has no
    // master, it would be gone by the end of the loop.
    registry().addReprDevice(serial, 2);

    for (const std::string& k : {neverOpened, closed}) {
        registry().updateBase(k, serial, 2, 1);
        registry().updateData_t(k);
        registry().updateDisplay_t(k);
        registry().updateR(k, 5);
        // Checked after all four updates, so none of them may create a master as a side effect.
        EXPECT_FALSE(registry().findMaster(k)) << k;
    }
    EXPECT_TRUE(registry().existAndDelRepr(serial, 2)) << "the repr pair was not consulted";

    // A master opened afterwards starts from the defaults.
    auto master = registry().addMaster(neverOpened, 0);
    // The defaults differ from what the updates would have left: r would be 5 or 0 and repr 1 or
    // 0, not -1. Nothing may have been stored for the key while it was closed.
    ASSERT_TRUE(master);
    EXPECT_EQ(master->record->sn, "");
    EXPECT_EQ(master->record->data_t, "");
    EXPECT_EQ(master->record->display_t, "");
    EXPECT_EQ(master->record->r, -1);
    EXPECT_EQ(master->record->repr, -1);
}

// A set drops duplicates, so it reaches 20 entries only if the 20 identifiers all differ. The
// serial is the same throughout, so it cannot be the sole source of the identifier.
TEST_F(UpdatesTest, EveryMasterGetsItsOwnUuid) {
    std::set<std::string> uuids;
    for (int i = 0; i < 20; ++i) {
        const std::string k = key(std::to_string(i));
        auto master = registry().addMaster(k, 0);
        ASSERT_TRUE(master);
        registry().updateBase(k, "SER", i, 0);
        EXPECT_TRUE(isGuidText(master->record->uuid)) << master->record->uuid;
        uuids.insert(master->record->uuid);
    }
    EXPECT_EQ(uuids.size(), 20u);
}

// The exact stamp cannot be predicted, so the clock is read before and after the call and the
// stamp has to lie between the two readings.
TEST_F(UpdatesTest, DataTimeIsTheFirstCall) {
    const std::string k = key();
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    const int64_t before = protocol::nowMilliseconds();
    registry().updateData_t(k);
    const int64_t after = protocol::nowMilliseconds();
    const std::string first = master->record->data_t;
    EXPECT_TRUE(isTimeStampWithin(first, before, after));
    // Without the wait, a second call in the same millisecond could rewrite the stamp with equal
    // text and the test would pass by luck.
    waitPast(first);
    registry().updateData_t(k);
    EXPECT_EQ(master->record->data_t, first);
}

// Setting r to 7 first makes the change visible: 0 afterwards can come only from the display call,
// since a new record holds -1.
TEST_F(UpdatesTest, DisplayTimeIsTheFirstCallAndClearsR) {
    const std::string k = key();
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    registry().updateR(k, 7);
    const int64_t before = protocol::nowMilliseconds();
    registry().updateDisplay_t(k);
    const int64_t after = protocol::nowMilliseconds();
    const std::string first = master->record->display_t;
    EXPECT_TRUE(isTimeStampWithin(first, before, after));
    EXPECT_EQ(master->record->r, 0);

    // A later display call changes neither field, even when something set "r" in between.
    master->record->r = 42;
    waitPast(first);
    // The 42 was written straight into the record, because updateR drops values once the picture
    // is displayed. A second display call that cleared r again would turn it into 0.
    registry().updateDisplay_t(k);
    EXPECT_EQ(master->record->display_t, first);
    EXPECT_EQ(master->record->r, 42);
}

// A sequence of "r" updates (value >= 0) and display updates (kDisplay), and the "r" it leaves.
constexpr int32_t kDisplay = std::numeric_limits<int32_t>::min();
// Steps for updateR and updateDisplay_t share one list of numbers. The smallest int32_t stands for
// a display call, so that value cannot itself be tried as an r update.
struct RCase {
    const char* name;
    std::vector<int32_t> steps;
    // The default -1 when there are no steps, otherwise the last value before the first display,
    // or 0 once there was a display.
    int32_t expectedR;
    // Whether display_t must be filled at the end.
    bool displayed;
};

// Names the case in test output.
void PrintTo(const RCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the case parameter to the common fixture, so each case runs with the fixture's own set-up.
class RSequenceTest : public TrackingTest, public ::testing::WithParamInterface<RCase> {};

// Replays the steps in order on a new master and checks only the end state.
TEST_P(RSequenceTest, RIsTheLastValueBeforeThePicture) {
    const std::string k = key();
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    for (int32_t step : GetParam().steps) {
        if (step == kDisplay) {
            registry().updateDisplay_t(k);
        } else {
            registry().updateR(k, step);
        }
    }
    EXPECT_EQ(master->record->r, GetParam().expectedR);
    // Both sides are negated on purpose: display_t must be empty exactly when the case has no
    // display step.
    EXPECT_EQ(master->record->display_t.empty(), !GetParam().displayed);
}

// In {7, 9, kDisplay, 4} r goes 7, 9, 0, and the 4 is dropped because the picture is already up.
// The lambda turns the case name into a part of the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Orders, RSequenceTest,
    ::testing::Values(RCase{"Nothing", {}, -1, false}, RCase{"OneValue", {7}, 7, false},
                      RCase{"LastValueWins", {7, 9}, 9, false},
                      RCase{"LowerValueReplaces", {9, 2}, 2, false},
                      RCase{"NegativeValue", {-3}, -3, false},
                      RCase{"DisplayAfterValues", {7, 9, kDisplay}, 0, true},
                      RCase{"ValueAfterDisplayIgnored", {7, 9, kDisplay, 4}, 0, true},
                      RCase{"DisplayOnly", {kDisplay}, 0, true},
                      RCase{"DisplayTwiceThenValue", {kDisplay, kDisplay, 5}, 0, true}),
    [](const ::testing::TestParamInfo<RCase>& info) { return std::string(info.param.name); });

// The 300 goes to the only sub there is. Once "s1" is added, 1000 + 1000 goes to it as "2000" and
// the first stays at "300"; adding to the first as well would have given "2300".
TEST_F(UpdatesTest, FlowGoesToTheLatestAttemptOnly) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    auto first = registry().addSub(k, "s0", 5, 0);
    registry().updateFlow(k, 300);
    auto second = registry().addSub(k, "s1", 5, 0);
    registry().updateFlow(k, 1000);
    registry().updateFlow(k, 1000);
    EXPECT_EQ(first->record->flow, "300");
    EXPECT_EQ(second->record->flow, "2000");
}

// Deltas given to one sub and the byte count they leave.
struct FlowCase {
    // Becomes part of the test name, so it has to be unique and free of blanks.
    const char* name;
    std::vector<int32_t> deltas;
    // The count as decimal text. It is empty until the first update, so "no delta" and "a delta of
    // zero" have different results.
    std::string expected;
};

// Names the case in test output.
void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the registry fixture with a FlowCase parameter, as RSequenceTest does for RCase.
class FlowSumTest : public TrackingTest, public ::testing::WithParamInterface<FlowCase> {};

// Feeds the deltas one by one to a single sub, so each addition starts from the text that the
// previous one stored.
TEST_P(FlowSumTest, DeltasAccumulateAsSigned64BitCount) {
    const std::string k = key();
    auto sub = registry().addSub(k, "sdk", 5, 0);  // no master: the flow is kept all the same
    ASSERT_TRUE(sub);
    for (int32_t delta : GetParam().deltas)
        registry().updateFlow(k, delta);
    EXPECT_EQ(sub->record->flow, GetParam().expected);
}

// The extremes of a single delta; a few of them push the sum outside 32 bits.
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

// Worked sums: 2 * 2147483647 + 2 = 4294967296, which 32 bits would wrap to 0; 2 * -2147483648 - 1
// = -4294967297; 8 * 2147483647 = 17179869176. Negative deltas lower the count and may take it
// below zero, as 100 - 300 = -200; there is no clamp.
INSTANTIATE_TEST_SUITE_P(
    Counts, FlowSumTest,
    ::testing::Values(FlowCase{"NoDelta", {}, ""}, FlowCase{"ZeroDelta", {0}, "0"},
                      FlowCase{"One", {1500}, "1500"}, FlowCase{"Sum", {1000, 24, 1}, "1025"},
                      FlowCase{"NegativeFromEmpty", {-500}, "-500"},
                      FlowCase{"NegativeLowersCount", {2048, -1000}, "1048"},
                      FlowCase{"BelowZero", {100, -300}, "-200"},
                      FlowCase{"Beyond32Bits", {kMax32, kMax32, 2}, "4294967296"},
                      FlowCase{"BelowMinus32Bits", {kMin32, kMin32, -1}, "-4294967297"},
                      FlowCase{"ManyMaxDeltas", std::vector<int32_t>(8, kMax32), "17179869176"}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

// Tries a key with a master but no sub, then a key with neither. The sub added afterwards starts
// with empty text, so the 4096 was dropped rather than kept for it.
TEST_F(UpdatesTest, FlowWithoutSubsDoesNothing) {
    const std::string k = key();
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    registry().updateFlow(k, 4096);
    registry().updateFlow(key("nothing-here"), 4096);
    auto sub = registry().addSub(k, "sdk", 5, 0);
    EXPECT_EQ(sub->record->flow, "") << "no count was kept for a sub that did not exist";
}

// The sub is still held after closing, so its record can be read although the registry no longer
// finds it under the key.
TEST_F(UpdatesTest, FlowAfterClosingFindsNothing) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    auto sub = registry().addSub(k, "sdk", 5, 0);
    registry().updateFlow(k, 4096);
    registry().reportMaster(k);
    // Read after reportMaster, because closing rewrites the count: the 4096 added before it reads
    // "4" afterwards. A delta that still reached the sub would change that text.
    const std::string closed = sub->record->flow;
    registry().updateFlow(k, 4096);
    EXPECT_EQ(sub->record->flow, closed) << "a closed attempt keeps its final figure";
    EXPECT_EQ(closed, "4");
}

}  // namespace
}  // namespace test
}  // namespace ombrex
