/*
 * Checks how ignoreMode and ignoreItems decide which keys a record writes. isIgnored is first
 * tried alone against a table, then through toJSON of three record types, whose output writtenKeys
 * reduces to an ordered list of keys. The last test passes a written tree on to fromJSON to show
 * the effect on a reader.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/Records/JSONStruct.h>
#include <ombrex/Records/SystemInfo.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include "tests/Records/JsonMembers.h"

namespace {

using protocol::SerializationIgnoreItemFeatures;
using recordstest::JsonTree;
using recordstest::membersOf;
using Strings = std::vector<std::string>;

// With the list {"sn", "pw"}, mode 0 ignores "pw" while mode 1 keeps "sn": the same match has
// opposite results. The null and empty keys are tried in both modes, since mode 1 would otherwise
// ignore what is not listed.
TEST(IsIgnored, FollowsModeAndExactListMatch) {
    struct Case {
        int mode;
        // Items may hold a NUL byte. The length in std::string("pw\0x", 4) is needed, as without
        // it the text would end at the NUL and equal "pw".
        Strings items;
        // A plain pointer, so that a row can pass null.
        const char* key;
        bool ignored;
    };
    const Case cases[] = {
        // Mode 0: the listed keys are left out.
        {0, {}, "pw", false},
        {0, {"pw"}, "pw", true},
        {0, {"pw"}, "sn", false},
        {0, {"sn", "pw"}, "pw", true},
        {0, {"PW"}, "pw", false},  // case counts
        {0, {"pw"}, "PW", false},
        {0, {"pw"}, "p", false},  // no prefix match
        {0, {"p"}, "pw", false},
        {0, {"pw"}, "pww", false},
        {0, {std::string("pw\0x", 4)}, "pw", false},  // same length, same bytes
        {0, {"pw "}, "pw", false},
        // Mode 1: only the listed keys are written.
        {1, {}, "pw", true},
        {1, {"pw"}, "pw", false},
        {1, {"pw"}, "sn", true},
        {1, {"PW"}, "pw", true},
        {1, {"sn", "pw"}, "sn", false},
        // Other modes write every key.
        {2, {"pw"}, "pw", false},
        {2, {}, "pw", false},
        {-1, {"pw"}, "pw", false},
        {-1, {}, "sn", false},
        // A null or empty key is never ignored, whatever the mode and list.
        {0, {""}, "", false},
        {0, {"pw"}, nullptr, false},
        {1, {}, "", false},
        {1, {}, nullptr, false},
        {1, {""}, "", false},
        {1, {"pw"}, nullptr, false},
        {2, {""}, "", false},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so no mode or list carries over.
        SerializationIgnoreItemFeatures features;
        features.ignoreMode = c.mode;
        features.ignoreItems = c.items;
        // The message swaps a null key for "(null)", because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(features.isIgnored(c.key), c.ignored)
            << "mode " << c.mode << ", key " << (c.key ? c.key : "(null)") << ", " << c.items.size()
            << " items";
    }
}

// Mode 0 with an empty list is the default, so a record that nobody configured leaves out nothing.
TEST(IsIgnored, StartsWritingEverything) {
    const SerializationIgnoreItemFeatures features;
    EXPECT_EQ(features.ignoreMode, 0);
    EXPECT_TRUE(features.ignoreItems.empty());
    EXPECT_FALSE(features.isIgnored("pw"));
}

// The keys of the object that toJSON writes, in order.
Strings writtenKeys(const protocol::IJSONStruct& record) {
    // The tree is owned here and freed on return; the keys are copied out as strings before that.
    JsonTree tree(record.toJSON());
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    // membersOf gives an empty list for null, so going on is harmless.
    EXPECT_NE(tree, nullptr);
    Strings keys;
    for (const recordstest::Member& member : membersOf(tree.get()))
        keys.push_back(member.key);
    return keys;
}

// The 15 keys in the order the record writes them. The lists are compared element by element, so
// order counts as well as content.
const Strings kMasterKeys = {"clientType", "clnver",    "sn",   "cn",   "start_t",
                             "data_t",     "display_t", "r",    "v1",   "pw",
                             "stop_t",     "via",       "uuid", "repr", "playtype"};

// Keeps the order of the rest, so the result can be compared directly with written keys. A key
// that is not in the list changes nothing.
Strings without(Strings keys, const std::string& key) {
    Strings out;
    for (const std::string& k : keys) {
        if (k != key)
            out.push_back(k);
    }
    return out;
}

// The list only selects; it never orders or adds. In mode 1, {"pw", "nope", "sn"} writes "sn" then
// "pw", following the record, and "nope" yields nothing.
TEST(ToJsonWithIgnoreList, MasterWritesTheKeysTheListKeeps) {
    struct Case {
        const char* name;
        int mode;
        Strings items;
        Strings written;
    };
    const Case cases[] = {
        {"Mode0LeavesOutPw", 0, {"pw"}, without(kMasterKeys, "pw")},
        {"Mode0CapitalsMatchNothing", 0, {"PW"}, kMasterKeys},
        {"Mode0UnknownKey", 0, {"nope"}, kMasterKeys},
        {"Mode0SeveralKeys",
         0,
         {"playtype", "clientType"},
         without(without(kMasterKeys, "playtype"), "clientType")},
        {"Mode1WritesPwAlone", 1, {"pw"}, {"pw"}},
        {"Mode1KeepsDeclarationOrder", 1, {"pw", "nope", "sn"}, {"sn", "pw"}},
        {"Mode1EmptyListWritesNothing", 1, {}, {}},
        {"Mode1CapitalsMatchNothing", 1, {"PW"}, {}},
        {"Mode2WritesEverything", 2, {"pw"}, kMasterKeys},
        {"Mode0AllKeys", 0, kMasterKeys, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No field is set, yet the full list is expected in several cases: fields at their
        // defaults are written too.
        protocol::VideoPreviewMaster master;
        master.ignoreMode = c.mode;
        master.ignoreItems = c.items;
        EXPECT_EQ(writtenKeys(master), c.written);
    }
}

// One list is used in both modes to show that they complement each other: mode 0 writes the sub's
// keys without "err" and "clnver", mode 1 just those two, again in the record's order.
TEST(ToJsonWithIgnoreList, SubAndHostApplyTheirOwnLists) {
    protocol::VideoPreviewSub sub;
    sub.ignoreItems = {"err", "clnver"};
    EXPECT_EQ(writtenKeys(sub),
              (Strings{"clientType", "uuid", "sdkuuid", "seq", "via", "flow", "sbt", "sst"}));
    sub.ignoreMode = 1;
    EXPECT_EQ(writtenKeys(sub), (Strings{"clnver", "err"}));

    protocol::SystemInfo host;
    host.ignoreMode = 1;
    host.ignoreItems = {"cpuId"};
    EXPECT_EQ(writtenKeys(host), Strings{"cpuId"});
    // The host has two keys, so reversing the mode with "cpuId" listed leaves "systemName" alone.
    host.ignoreMode = 0;
    EXPECT_EQ(writtenKeys(host), Strings{"systemName"});
}

TEST(ToJsonWithIgnoreList, LeftOutMembersAreNotReadBackEither) {
    // What one record leaves out, a reader of the written tree never sees.
    protocol::VideoPreviewMaster source;
    source.sn = "S";
    source.pw = "P";
    source.ignoreItems = {"pw"};
    JsonTree tree(source.toJSON());
    ASSERT_NE(tree, nullptr);

    // The reader has its own, empty ignore list, so the missing "pw" is due to the source's list
    // alone.
    protocol::VideoPreviewMaster reader;
    reader.fromJSON(tree.get());
    EXPECT_EQ(reader.sn, "S");
    EXPECT_EQ(reader.pw, "");
    EXPECT_EQ(reader.presentKeys.count("pw"), 0u);
    // 15 keys less the one left out. Keys with default values count as present, because they were
    // written.
    EXPECT_EQ(reader.presentKeys.size(), 14u);
}

}  // namespace
