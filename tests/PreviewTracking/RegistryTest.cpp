// Opening and finding previews, adding stream attempts and the repr list of the registry.

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include "Records/ValueForms.h"
#include "tests/PreviewTracking/TrackingFixture.h"

namespace ombrex {
namespace test {
namespace {

using RegistryTest = TrackingTest;

// Unset numbers read -1 and unset texts read "", so 0 stays usable as a real value.
TEST_F(RegistryTest, NewMasterIsStampedAndOtherwiseUnset) {
    const std::string k = key();
    // The registry stamps start_t itself, so the clock is read on both sides of the call and the
    // stamp only has to fall in between: with 1000 before and 1002 after, 1000, 1001 and 1002 all
    // pass.
    const int64_t before = protocol::nowMilliseconds();
    auto master = registry().addMaster(k, 3);
    const int64_t after = protocol::nowMilliseconds();
    ASSERT_TRUE(master);
    ASSERT_TRUE(master->record);
    const protocol::VideoPreviewMaster& r = *master->record;

    EXPECT_EQ(r.clientType, 82);
    EXPECT_EQ(r.clnver, kInstalledVersion);
    EXPECT_EQ(r.playtype, 3);
    EXPECT_TRUE(isTimeStampWithin(r.start_t, before, after));
    // Everything else waits for the updates and the closing.
    EXPECT_EQ(r.sn, "");
    EXPECT_EQ(r.cn, -1);
    EXPECT_EQ(r.data_t, "");
    EXPECT_EQ(r.display_t, "");
    EXPECT_EQ(r.r, -1);
    EXPECT_EQ(r.v1, -1);
    EXPECT_EQ(r.pw, "");
    EXPECT_EQ(r.stop_t, "");
    EXPECT_EQ(r.via, -1);
    EXPECT_EQ(r.uuid, "");
    EXPECT_EQ(r.repr, -1);
}

TEST_F(RegistryTest, DuplicateKeyIsRefusedAndLeavesTheOpenMasterAlone) {
    const std::string k = key();
    auto first = registry().addMaster(k, 1);
    ASSERT_TRUE(first);
    // Copied by value, because the record stays shared with the registry; a reference would end up
    // being compared with itself.
    const std::string startedAt = first->record->start_t;

    EXPECT_FALSE(registry().addMaster(k, 2));
    // Repeating even the same playtype is refused: the key alone decides.
    EXPECT_FALSE(registry().addMaster(k, 1));

    auto found = registry().findMaster(k);
    ASSERT_TRUE(found);
    // Pointer equality: the lookup hands back the very entry that addMaster returned, not a copy
    // with equal contents.
    EXPECT_EQ(found, first);
    EXPECT_EQ(found->record, first->record);
    EXPECT_EQ(found->record->playtype, 1);
    EXPECT_EQ(found->record->start_t, startedAt);
    EXPECT_TRUE(RecordingTransport::addresses().empty()) << "a refused open reports nothing";
}

TEST_F(RegistryTest, FindMasterOfAnUnknownKeyIsEmpty) {
    EXPECT_FALSE(registry().findMaster(key("never-opened")));
}

TEST_F(RegistryTest, KeysAreComparedByteForByte) {
    // With an empty suffix this key is a prefix of all the others, so a comparison that stopped at
    // the shorter length would confuse them.
    const std::string base = key("");
    const std::vector<std::string> keys = {key("Cam"),  key("cam"),  key("CAM"),
                                           key("cam "), key(" cam"), base};
    std::vector<std::shared_ptr<struTackStreamMaster>> masters;
    for (size_t i = 0; i < keys.size(); ++i) {
        // The index doubles as playtype, which lets the second loop tell from the record alone
        // which call created the entry.
        auto master = registry().addMaster(keys[i], static_cast<int32_t>(i));
        ASSERT_TRUE(master) << "key \"" << keys[i] << "\" is a key of its own";
        masters.push_back(master);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        auto found = registry().findMaster(keys[i]);
        ASSERT_TRUE(found);
        EXPECT_EQ(found, masters[i]) << keys[i];
        EXPECT_EQ(found->record->playtype, static_cast<int32_t>(i)) << keys[i];
    }
}

// Keys of every length, NUL bytes included, kept in the maps' own memory: entries closed and
// opened in between must leave every other key's text and entry as they were.
TEST_F(RegistryTest, KeysOfAnyLengthStayTheirOwnWhileOthersComeAndGo) {
    std::vector<std::string> keys;
    for (size_t length : {1, 7, 8, 9, 16, 24, 127, 128, 129, 300}) {
        for (char variant : {'a', 'b'}) {
            // The length is that of the suffix; the test's name and the slash add 61 bytes. Length
            // 1 therefore gives a 62-byte key with its NUL at index 31, inside the name, while
            // length 300 gives 361 bytes with the NUL at index 180, inside the suffix.
            std::string text = key(std::string(length, variant));
            // The overwritten byte makes this text differ from the one key() remembered, so
            // TearDown does not know it and the test has to close it itself.
            text[text.size() / 2] = '\0';
            keys.push_back(text);
        }
    }
    for (int i = 0; i < 400; ++i)  // several chunks of blocks of each size
        keys.push_back(key("many-" + std::to_string(i)));
    std::vector<std::shared_ptr<struTackStreamMaster>> masters;
    for (size_t i = 0; i < keys.size(); ++i) {
        masters.push_back(registry().addMaster(keys[i], static_cast<int32_t>(i)));
        ASSERT_TRUE(masters.back()) << i;
        // Takes seq 0 of the key, so that the check further down can expect exactly 1.
        registry().addSub(keys[i], "sdk", 5, 0);
    }
    // Every other preview closes; as many new ones open in the freed blocks.
    for (size_t i = 0; i < keys.size(); i += 2) {
        registry().reportMaster(keys[i]);
        // The suffix makes a key the registry has not seen; its six characters are cut off again
        // below to get back the closed key.
        keys[i] += "-again";
        // Replacing the stored pointer makes the next loop compare against the reopened entry at
        // the even indexes and the untouched one at the odd indexes.
        masters[i] = registry().addMaster(keys[i], static_cast<int32_t>(i));
        ASSERT_TRUE(masters[i]) << i;
        registry().addSub(keys[i], "sdk", 5, 0);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(registry().findMaster(keys[i]), masters[i]) << i;
        EXPECT_EQ(masters[i]->record->playtype, static_cast<int32_t>(i));
        // One sub per key: a second sub of the key is seq 1.
        EXPECT_EQ(registry().addSub(keys[i], "sdk", 5, 0)->record->seq, 1) << i;
    }
    // Only the even indexes were renamed. Their former keys must stay closed although keys that
    // begin with the same bytes are open.
    for (size_t i = 0; i < keys.size(); i += 2)
        EXPECT_FALSE(registry().findMaster(keys[i].substr(0, keys[i].size() - 6))) << i;
    // Neither the keys with a NUL nor those ending in "-again" are in the fixture's list, so they
    // are closed here.
    for (const std::string& k : keys)
        registry().reportMaster(k);
}

TEST_F(RegistryTest, EmptyStringIsAValidKey) {
    // The empty key is shared by the whole process; make sure nothing else has it open.
    registry().reportMaster("");
    // The empty key does not come from key(), so TearDown would leave it open. A destructor closes
    // it even when a failed ASSERT returns early from the test.
    struct Cleanup {
        ~Cleanup() { Base::CSingleton<COmbrexInfoManager>::Instance().reportMaster(""); }
    } cleanup;
    auto master = registry().addMaster("", 4);
    ASSERT_TRUE(master);
    EXPECT_EQ(registry().findMaster(""), master);
    EXPECT_FALSE(registry().addMaster("", 5));
    auto sub = registry().addSub("", "sdk", 5, 0);
    // Numbering from 0 also relies on the reportMaster call at the top having dropped any earlier
    // attempts under this key.
    EXPECT_EQ(sub->record->seq, 0);
}

TEST_F(RegistryTest, ClosedKeyCanBeOpenedAgainAsANewPreview) {
    const std::string k = key();
    auto first = registry().addMaster(k, 1);
    ASSERT_TRUE(first);
    // Fills in fields of the first preview, so that values carried over into the second would show
    // up in the checks for empty text.
    registry().updateBase(k, "SER-1", 2, 3);
    registry().reportMaster(k);
    EXPECT_FALSE(registry().findMaster(k));

    auto second = registry().addMaster(k, 7);
    ASSERT_TRUE(second);
    // Compares the record pointers, not their contents: the new preview must have a record of its
    // own while the test still holds the old one.
    EXPECT_NE(second->record, first->record);
    EXPECT_EQ(second->record->playtype, 7);
    EXPECT_EQ(second->record->sn, "");
    EXPECT_EQ(second->record->uuid, "");
    EXPECT_EQ(second->record->stop_t, "");
}

TEST_F(RegistryTest, NewSubCarriesItsArgumentsAndStamps) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    const int64_t before = protocol::nowMilliseconds();
    auto sub = registry().addSub(k, "sdk-identifier-1", 6, 17);
    const int64_t after = protocol::nowMilliseconds();
    ASSERT_TRUE(sub);
    const protocol::VideoPreviewSub& r = *sub->record;

    EXPECT_EQ(r.clientType, 82);
    EXPECT_EQ(r.clnver, kInstalledVersion);
    EXPECT_EQ(r.sdkuuid, "sdk-identifier-1");
    EXPECT_EQ(r.seq, 0);
    // Stream type 6 is filed as via 1; the whole mapping is checked by ViaTableTest.
    EXPECT_EQ(r.via, 1);
    EXPECT_EQ(r.err, 17);
    EXPECT_TRUE(isTimeStampWithin(r.sbt, before, after));
    EXPECT_EQ(r.sst, "") << "the open attempt has no stop time yet";
    EXPECT_EQ(r.flow, "");
    EXPECT_EQ(r.uuid, "") << "the master has no uuid before updateBase";
}

TEST_F(RegistryTest, SeqCountsTheAttemptsOfEachKeyFromZero) {
    const std::string a = key("a");
    const std::string b = key("b");
    // The keys are interleaved on purpose. One counter shared by all keys would number the third
    // step, the first sub of b, 2 instead of 0.
    ASSERT_TRUE(registry().addMaster(a, 0));
    // b has no master: its subs are numbered all the same.
    const std::vector<std::pair<std::string, int32_t>> expected = {{a, 0}, {a, 1}, {b, 0}, {a, 2},
                                                                   {b, 1}, {b, 2}, {b, 3}, {a, 3}};
    for (const auto& step : expected) {
        auto sub = registry().addSub(step.first, "sdk", 5, 0);
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->record->seq, step.second) << step.first;
    }
}

// A sub does not need an open master: it gets its number and via as usual, and only the uuid,
// which would be copied from the master, stays empty.
TEST_F(RegistryTest, SubWithoutMasterIsFiledWithEmptyUuid) {
    const std::string k = key();
    auto sub = registry().addSub(k, "sdk", 11, 0);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->record->seq, 0);
    EXPECT_EQ(sub->record->uuid, "");
    EXPECT_EQ(sub->record->via, 20);
    EXPECT_FALSE(registry().findMaster(k)) << "addSub does not open a master";
}

TEST_F(RegistryTest, NextAttemptStartsWhenThePreviousOneStops) {
    const std::string k = key();
    ASSERT_TRUE(registry().addMaster(k, 0));
    auto first = registry().addSub(k, "s0", 5, 1);
    auto second = registry().addSub(k, "s1", 5, 2);
    ASSERT_TRUE(first && second);
    // The two texts must be identical, so no gap or overlap can appear between consecutive
    // attempts.
    EXPECT_EQ(first->record->sst, second->record->sbt);
    EXPECT_FALSE(first->record->sst.empty());
    EXPECT_EQ(second->record->sst, "");
    const std::string firstStop = first->record->sst;

    // Let the clock move so that a rewrite of the first sub's stop time would show.
    const int64_t secondStart = protocol::decimalToInt64(second->record->sbt);
    // Spins until the clock has passed the second start. If that was 5000, the loop ends at 5001
    // or later, so the third start must differ from the first stop, which is also 5000. Without
    // the wait all three attempts could share one millisecond and a wrong rewrite would go
    // unnoticed.
    while (protocol::nowMilliseconds() <= secondStart) {
    }
    auto third = registry().addSub(k, "s2", 5, 3);
    ASSERT_TRUE(third);
    EXPECT_EQ(second->record->sst, third->record->sbt);
    EXPECT_NE(third->record->sbt, firstStop);
    EXPECT_EQ(first->record->sst, firstStop) << "only the latest attempt is stopped";
    EXPECT_EQ(third->record->sst, "");
}

TEST_F(RegistryTest, NextAttemptOverwritesAStopTimeTheClientSet) {
    const std::string k = key();
    auto first = registry().addSub(k, "s0", 5, 0);
    // Writes through the shared record, as a client holding the sub can.
    first->record->sst = "12345";
    auto second = registry().addSub(k, "s1", 5, 0);
    // The stop time is set whether or not one is already there; an "only when empty" rule would
    // leave 12345 in place.
    EXPECT_EQ(first->record->sst, second->record->sbt);
}

TEST_F(RegistryTest, SubCopiesTheMasterUuidOnceUpdateBaseHasMadeIt) {
    const std::string k = key();
    auto master = registry().addMaster(k, 0);
    ASSERT_TRUE(master);
    auto before = registry().addSub(k, "before", 5, 0);
    EXPECT_EQ(before->record->uuid, "");

    registry().updateBase(k, "SER", 1, 1);
    const std::string uuid = master->record->uuid;
    // 36 is the length of a UUID in its usual text form. Asserting it first keeps the comparison
    // below from passing on two empty strings.
    ASSERT_EQ(uuid.size(), 36u);
    auto after = registry().addSub(k, "after", 5, 0);
    EXPECT_EQ(after->record->uuid, uuid);
    EXPECT_EQ(before->record->uuid, "") << "earlier subs are not back-filled";
}

// One row of the mapping from addSub's stream type to the via it files; -1 is expected for a type
// that has no entry.
struct ViaCase {
    int32_t streamType;
    int32_t via;
};

// Names the case in test output.
void PrintTo(const ViaCase& c, std::ostream* os) {
    *os << "stream type " << c.streamType;
}

// TrackingTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ViaTableTest : public TrackingTest, public ::testing::WithParamInterface<ViaCase> {};

TEST_P(ViaTableTest, StreamTypeSelectsVia) {
    const std::string k = key();
    auto sub = registry().addSub(k, "sdk", GetParam().streamType, 0);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->record->via, GetParam().via) << "stream type " << GetParam().streamType;
}

// Seven types have an entry; the rest cover the gaps between them, the neighbours on both sides,
// negative values and the limits of int32_t. Type 5 maps to 0, so a missing entry has to be told
// apart by -1, not by zero.
INSTANTIATE_TEST_SUITE_P(
    AllEntriesAndOthers, ViaTableTest,
    ::testing::Values(ViaCase{5, 0}, ViaCase{6, 1}, ViaCase{7, 6}, ViaCase{8, 2}, ViaCase{10, 7},
                      ViaCase{11, 20}, ViaCase{17, 8}, ViaCase{9, -1}, ViaCase{12, -1},
                      ViaCase{13, -1}, ViaCase{14, -1}, ViaCase{15, -1}, ViaCase{16, -1},
                      ViaCase{0, -1}, ViaCase{1, -1}, ViaCase{4, -1}, ViaCase{18, -1},
                      ViaCase{20, -1}, ViaCase{-1, -1}, ViaCase{-5, -1},
                      ViaCase{std::numeric_limits<int32_t>::max(), -1},
                      ViaCase{std::numeric_limits<int32_t>::min(), -1}),
    [](const ::testing::TestParamInfo<ViaCase>& info) {
        // A test name suffix may hold only letters, digits and underscores, so the sign is spelled
        // out: -5 becomes "minus5". The value is widened before it is negated because 2147483648,
        // the negated minimum, does not fit in int32_t.
        const int32_t t = info.param.streamType;
        return (t < 0 ? "minus" + std::to_string(-static_cast<int64_t>(t)) : std::to_string(t));
    });

// The repr list is process-wide too: each test uses serials made from its own name.
TEST_F(RegistryTest, ReprPairIsKeptOnceAndConsumedOnce) {
    // TearDown does not call existAndDelRepr, so the repr tests consume the pairs they register.
    const std::string serial = key("serial");
    registry().addReprDevice(serial, 3);
    registry().addReprDevice(serial, 3);
    EXPECT_TRUE(registry().existAndDelRepr(serial, 3));
    EXPECT_FALSE(registry().existAndDelRepr(serial, 3)) << "the duplicate was not kept";
}

TEST_F(RegistryTest, ReprLookupNeedsBothPartsEqual) {
    const std::string serial = key("serial");
    registry().addReprDevice(serial, 3);
    // Each miss changes one thing: the channel, a trailing space, the letter case, or the whole
    // serial. The hit comes last, because a hit removes the pair.
    EXPECT_FALSE(registry().existAndDelRepr(serial, 4));
    EXPECT_FALSE(registry().existAndDelRepr(serial + " ", 3));
    EXPECT_FALSE(registry().existAndDelRepr(key("SERIAL"), 3));
    EXPECT_FALSE(registry().existAndDelRepr("", 3));
    EXPECT_TRUE(registry().existAndDelRepr(serial, 3)) << "the misses removed nothing";
}

TEST_F(RegistryTest, ReprPairsOfOneSerialAreIndependent) {
    const std::string serial = key("serial");
    // Channel 0 and the largest uint32_t are ordinary channels, not markers for "none" or "all".
    const uint32_t maxChannel = std::numeric_limits<uint32_t>::max();
    registry().addReprDevice(serial, 0);
    registry().addReprDevice(serial, 1);
    registry().addReprDevice(serial, maxChannel);
    // Taken out of registration order, middle, last, first, so each removal has to leave the
    // remaining pairs reachable.
    EXPECT_TRUE(registry().existAndDelRepr(serial, 1));
    EXPECT_FALSE(registry().existAndDelRepr(serial, 1));
    EXPECT_TRUE(registry().existAndDelRepr(serial, maxChannel));
    EXPECT_TRUE(registry().existAndDelRepr(serial, 0));
    EXPECT_FALSE(registry().existAndDelRepr(serial, 0));
}

TEST_F(RegistryTest, ConsumedReprPairCanBeRegisteredAgain) {
    const std::string serial = key("serial");
    registry().addReprDevice(serial, 9);
    ASSERT_TRUE(registry().existAndDelRepr(serial, 9));
    registry().addReprDevice(serial, 9);
    EXPECT_TRUE(registry().existAndDelRepr(serial, 9));
}

// Many pairs, consumed in an order unlike their registration: each is found exactly once, and
// consuming one never disturbs another (the index and the list stay in step).
TEST_F(RegistryTest, ManyReprPairsAreEachConsumedOnceInAnyOrder) {
    // The 3000 pairs share 100 serials, 30 channels each: i = 0 and i = 100 both use the serial
    // ending in "0", with channels 0 and 100. Neither part of the pair identifies it alone.
    constexpr uint32_t kPairs = 3000;
    const std::string serial = key("serial");
    for (uint32_t i = 0; i < kPairs; ++i)
        registry().addReprDevice(serial + std::to_string(i % 100), i);
    // Registers 1000 of the pairs again; had one been stored twice, the ASSERT_FALSE after its
    // removal would fail.
    for (uint32_t i = 0; i < kPairs; i += 3)
        registry().addReprDevice(serial + std::to_string(i % 100), i);  // duplicates: no change
    std::vector<uint32_t> order(kPairs);
    // Steps through the pairs as 0, 1543, 86, 1629 and so on. The largest product, 2999 * 1543 =
    // 4627457, stays far below the uint32_t limit.
    for (uint32_t i = 0; i < kPairs; ++i)
        order[i] = (i * 1543) % kPairs;  // 1543 is prime to 3000: every pair once
    for (size_t n = 0; n < order.size(); ++n) {
        const uint32_t i = order[n];
        ASSERT_TRUE(registry().existAndDelRepr(serial + std::to_string(i % 100), i)) << i;
        ASSERT_FALSE(registry().existAndDelRepr(serial + std::to_string(i % 100), i)) << i;
        // Happens six times, at n = 0, 500 up to 2500, and so at different fill levels of the
        // list. The extra pair is consumed at once, leaving the numbered pairs as they were.
        if (n % 500 == 0) {
            // A pair registered again after others went is found like a new one.
            registry().addReprDevice(serial + "again", i);
            ASSERT_TRUE(registry().existAndDelRepr(serial + "again", i));
        }
    }
}

// Serials are compared byte for byte, whole: an embedded NUL or a common prefix makes another
// serial.
TEST_F(RegistryTest, ReprSerialsDifferByEveryByte) {
    const std::string serial = key("serial");
    // The NUL is added as a counted string, since a literal converted from a char pointer would
    // end at it.
    const std::string withNul = serial + std::string(1, '\0') + "x";
    registry().addReprDevice(withNul, 1);
    EXPECT_FALSE(registry().existAndDelRepr(serial, 1));
    EXPECT_FALSE(registry().existAndDelRepr(serial + std::string(1, '\0'), 1));
    // Both serials are now registered together. A comparison that stopped at the NUL would take
    // this one for a duplicate, and the last lookup would fail.
    registry().addReprDevice(serial, 1);
    EXPECT_TRUE(registry().existAndDelRepr(withNul, 1));
    EXPECT_TRUE(registry().existAndDelRepr(serial, 1));
}

TEST_F(RegistryTest, InitManagerChangesNothing) {
    const std::string k = key();
    auto master = registry().addMaster(k, 2);
    auto sub = registry().addSub(k, "sdk", 5, 0);
    // Called with a master and a sub already filed, and twice: the entry must stay the same
    // object, the numbering must go on at 1 rather than restart, and nothing may be sent.
    registry().initManager();
    registry().initManager();
    EXPECT_EQ(registry().findMaster(k), master);
    EXPECT_EQ(registry().addSub(k, "sdk", 5, 0)->record->seq, 1);
    EXPECT_TRUE(RecordingTransport::addresses().empty());
}

}  // namespace
}  // namespace test
}  // namespace ombrex
