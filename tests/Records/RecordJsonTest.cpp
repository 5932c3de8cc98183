/*
 * Checks how the inbound records turn into cJSON trees and are filled from them. Writing is
 * compared member by member with an ordered list obtained from membersOf, while reading is
 * compared through dump, which renders the record's fields as one line of text. Most reading rules
 * sit in a table in which each case gives JSON text, a function that applies the expected changes,
 * and the keys that should be noted in presentKeys. Every case runs against a record full of
 * distinct values and against a new one, so both changed and untouched fields show. The last test
 * joins both directions by printing a written tree and reading it back.
 */
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Records/ExampleRecords.h"

#include <ombrex/Records/SystemInfo.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include "tests/Records/JsonMembers.h"

namespace {

using protocol::SystemInfo;
using protocol::VideoPreviewMaster;
using protocol::VideoPreviewSub;
using recordstest::distinctMaster;
using recordstest::exampleMaster;
using recordstest::JsonTree;
using recordstest::Member;
using recordstest::membersOf;
using recordstest::num;
using recordstest::parseJson;
using recordstest::str;
using Keys = std::unordered_set<std::string>;

// Every field of a master, read straight from its members.
std::string dump(const VideoPreviewMaster& m) {
    // Does not go through toJSON, so a mistake shared by the writer and the reader cannot hide
    // itself. One string also lets a failed comparison show all the fields at once.
    std::ostringstream out;
    out << "clientType=" << m.clientType << " clnver=" << m.clnver << " sn=" << m.sn
        << " cn=" << m.cn << " start_t=" << m.start_t << " data_t=" << m.data_t
        << " display_t=" << m.display_t << " r=" << m.r << " v1=" << m.v1 << " pw=" << m.pw
        << " stop_t=" << m.stop_t << " via=" << m.via << " uuid=" << m.uuid << " repr=" << m.repr
        << " playtype=" << m.playtype;
    return out.str();
}

std::string dump(const VideoPreviewSub& s) {
    // presentKeys is left out on purpose of the text, as in the overload above; tests that care
    // about it compare it separately.
    std::ostringstream out;
    out << "clientType=" << s.clientType << " clnver=" << s.clnver << " uuid=" << s.uuid
        << " sdkuuid=" << s.sdkuuid << " seq=" << s.seq << " via=" << s.via << " flow=" << s.flow
        << " sbt=" << s.sbt << " sst=" << s.sst << " err=" << s.err;
    return out.str();
}

TEST(RecordJson, NewRecordsWriteEveryMemberInDeclarationOrder) {
    JsonTree master(VideoPreviewMaster().toJSON());
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(cJSON_IsObject(master.get()));
    // Vectors compare element by element, so this checks the order of the members as well as their
    // names, types and values. Unset fields are written too, as -1 or an empty text.
    const std::vector<Member> masterMembers = {
        num("clientType", -1), str("clnver", ""), str("sn", ""),        num("cn", -1),
        str("start_t", ""),    str("data_t", ""), str("display_t", ""), num("r", -1),
        num("v1", -1),         str("pw", ""),     str("stop_t", ""),    num("via", -1),
        str("uuid", ""),       num("repr", -1),   num("playtype", -1),
    };
    EXPECT_EQ(membersOf(master.get()), masterMembers);

    JsonTree sub(VideoPreviewSub().toJSON());
    ASSERT_NE(sub, nullptr);
    const std::vector<Member> subMembers = {
        num("clientType", -1), str("clnver", ""), str("uuid", ""), str("sdkuuid", ""),
        num("seq", -1),        num("via", -1),    str("flow", ""), str("sbt", ""),
        str("sst", ""),        num("err", -1),
    };
    EXPECT_EQ(membersOf(sub.get()), subMembers);

    JsonTree host(SystemInfo().toJSON());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(membersOf(host.get()),
              (std::vector<Member>{str("systemName", ""), str("cpuId", "")}));
}

TEST(RecordJson, FilledRecordsWriteTheirValues) {
    JsonTree master(exampleMaster().toJSON());
    ASSERT_NE(master, nullptr);
    // Times such as start_t are text members and stay JSON strings, whereas r and repr show that a
    // true 0 is written like any other number.
    const std::vector<Member> masterMembers = {
        num("clientType", 82),
        str("clnver", "1.0.0.1"),
        str("sn", "ABC123"),
        num("cn", 1),
        str("start_t", "1568968215123"),
        str("data_t", "1568968215500"),
        str("display_t", "1568968215800"),
        num("r", 0),
        num("v1", 3),
        str("pw", "liveTotal:2, quentaLive:1, cycle:5"),
        str("stop_t", "1568968300000"),
        num("via", 20),
        str("uuid", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
        num("repr", 0),
        num("playtype", 1),
    };
    EXPECT_EQ(membersOf(master.get()), masterMembers);

    VideoPreviewSub s;
    s.clientType = 82;
    s.clnver = "1.0.0.1";
    s.uuid = "u-1";
    s.sdkuuid = "sdk-1";
    s.seq = 0;
    // The two ends of the 32-bit range go through cJSON, which holds numbers as doubles. A double
    // represents each 32-bit integer exactly, so the expected values below are exact.
    s.via = std::numeric_limits<int32_t>::min();
    s.flow = "5000000000";
    s.sbt = "1568968215123";
    s.sst = "1568968215999";
    s.err = std::numeric_limits<int32_t>::max();
    JsonTree sub(s.toJSON());
    ASSERT_NE(sub, nullptr);
    const std::vector<Member> subMembers = {
        num("clientType", 82),
        str("clnver", "1.0.0.1"),
        str("uuid", "u-1"),
        str("sdkuuid", "sdk-1"),
        num("seq", 0),
        num("via", -2147483648.0),
        str("flow", "5000000000"),
        str("sbt", "1568968215123"),
        str("sst", "1568968215999"),
        num("err", 2147483647.0),
    };
    EXPECT_EQ(membersOf(sub.get()), subMembers);

    SystemInfo h;
    h.systemName = "6917_video_preview_sub";
    h.cpuId = "host-1";
    JsonTree host(h.toJSON());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(
        membersOf(host.get()),
        (std::vector<Member>{str("systemName", "6917_video_preview_sub"), str("cpuId", "host-1")}));
}

TEST(RecordJson, TreeIsACopyThatOutlivesLaterChanges) {
    VideoPreviewMaster m = exampleMaster();
    JsonTree tree(m.toJSON());
    ASSERT_NE(tree, nullptr);
    // Changed only after the tree was built: if the tree merely pointed at the record's text, the
    // lookup below would see "changed" in place of "ABC123".
    m.sn = "changed";
    m.cn = 99;
    m.presentKeys.insert("sn");  // presentKeys plays no part in writing
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(tree.get(), "sn")->valuestring, "ABC123");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(tree.get(), "cn")->valuedouble, 1);

    JsonTree again(m.toJSON());
    ASSERT_NE(again, nullptr);
    // All 15 members are written although presentKeys holds just "sn", so that set does not act as
    // a filter on output.
    EXPECT_EQ(membersOf(again.get()).size(), 15u);
}

// One reading rule: the JSON text, the effect it should have on a record, and the keys it should
// leave noted.
struct FromJsonCase {
    const char* name;
    const char* json;
    // Runs on two different starting records, so it must set each affected field outright and must
    // not depend on earlier values.
    void (*expect)(VideoPreviewMaster&);  // applies the expected changes to a copy
    // Spelled as the field is declared, not as the JSON spells it: {"SN":"X1"} is noted as "sn".
    Keys present;
};

// For trees that hold no matching member at the top level; both starting records must come through
// unchanged.
void noChange(VideoPreviewMaster&) {}

const FromJsonCase kMasterCases[] = {
    {"UpperCaseName", R"({"SN":"X1"})", [](VideoPreviewMaster& m) { m.sn = "X1"; }, {"sn"}},
    {"MixedCaseNames",
     R"({"ClientType":7,"Display_T":"d","PlayType":3})",
     [](VideoPreviewMaster& m) {
         // Names match without regard to case, so "ClientType", "Display_T" and "PlayType" reach
         // these three fields.
         m.clientType = 7;
         m.display_t = "d";
         m.playtype = 3;
     },
     {"clientType", "display_t", "playtype"}},
    {"DuplicateTakesFirst", R"({"cn":4,"cn":5})", [](VideoPreviewMaster& m) { m.cn = 4; }, {"cn"}},
    {"CaseVariantsTakeFirst",
     R"({"CN":6,"cn":5,"Cn":7})",
     [](VideoPreviewMaster& m) { m.cn = 6; },
     {"cn"}},
    {"StringIntoInteger", R"({"cn":"7"})", [](VideoPreviewMaster& m) { m.cn = 0; }, {"cn"}},
    {"NumberIntoString", R"({"sn":12})", [](VideoPreviewMaster& m) { m.sn = ""; }, {"sn"}},
    {"BothMismatches",
     R"({"cn":"4","sn":4})",
     [](VideoPreviewMaster& m) {
         // A member of the wrong type still counts as found: it overwrites the old value with 0 or
         // an empty text and its key is noted. The text "4" is not converted to the number 4.
         m.cn = 0;
         m.sn = "";
     },
     {"cn", "sn"}},
    {"NullMembers",
     R"({"sn":null,"r":null})",
     [](VideoPreviewMaster& m) {
         // A JSON null is handled as a found member of the wrong type, not as a missing one, so
         // the previous value does not survive.
         m.sn = "";
         m.r = 0;
     },
     {"sn", "r"}},
    {"NestedValues",
     R"({"pw":{"a":1},"via":[1,2],"uuid":[]})",
     [](VideoPreviewMaster& m) {
         // Objects and arrays are not searched for a usable value: [1,2] read into an integer
         // gives 0, not 1.
         m.pw = "";
         m.via = 0;
         m.uuid = "";
     },
     {"pw", "via", "uuid"}},
    {"FractionsTruncate",
     R"({"v1":3.9,"repr":-2.7})",
     [](VideoPreviewMaster& m) {
         // Truncation goes toward zero: 3.9 becomes 3, and -2.7 becomes -2 where rounding down
         // would give -3.
         m.v1 = 3;
         m.repr = -2;
     },
     {"v1", "repr"}},
    {"IntegerLimits",
     R"({"cn":-2147483648,"r":2147483647})",
     [](VideoPreviewMaster& m) {
         // Both limits of the 32-bit range arrive unchanged, without clipping or wrapping.
         m.cn = std::numeric_limits<int32_t>::min();
         m.r = std::numeric_limits<int32_t>::max();
     },
     {"cn", "r"}},
    {"EmptyStringOverwrites", R"({"pw":""})", [](VideoPreviewMaster& m) { m.pw = ""; }, {"pw"}},
    {"Utf8Text",
     R"({"sn":"\u6444\u50cf-1"})",
     [](VideoPreviewMaster& m) { m.sn = "\xE6\x91\x84\xE5\x83\x8F-1"; },
     {"sn"}},
    {"EmptyObject", "{}", noChange, {}},
    {"UnknownAndNearMissNames",
     R"({"s":"a","snn":"b","sn ":"c","c":1,"foo":2,"clientTyp":3})",
     noChange,
     {}},
    {"NestedObjectNotSearched", R"({"x":{"sn":"deep","cn":1}})", noChange, {}},
    {"ArrayTree", R"(["sn",1,{"sn":"in-array"}])", noChange, {}},
    {"StringTree", R"("sn")", noChange, {}},
    {"NumberTree", "5", noChange, {}},
    {"AllMembers",
     R"({"clientType":82,"clnver":"1.0.0.1","sn":"ABC123","cn":1,"start_t":"1568968215123",)"
     R"("data_t":"1568968215500","display_t":"1568968215800","r":0,"v1":3,)"
     R"("pw":"liveTotal:2, quentaLive:1, cycle:5","stop_t":"1568968300000","via":20,)"
     R"("uuid":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","repr":0,"playtype":1})",
     [](VideoPreviewMaster& m) { m = exampleMaster(); },
     {"clientType", "clnver", "sn", "cn", "start_t", "data_t", "display_t", "r", "v1", "pw",
      "stop_t", "via", "uuid", "repr", "playtype"}},
};

class MasterFromJson : public ::testing::TestWithParam<FromJsonCase> {};

// For {"CN":6,"cn":5,"Cn":7} the first member that matches wins, even though the second is spelled
// exactly like the field: cn becomes 6, the later two are ignored, and presentKeys holds "cn"
// once.
TEST_P(MasterFromJson, FillsFoundFieldsAndKeepsTheRest) {
    const FromJsonCase& c = GetParam();
    JsonTree tree = parseJson(c.json);
    // The case texts must be valid JSON; a typing error stops the case here, before a null tree
    // could pass for one that changes nothing.
    ASSERT_NE(tree, nullptr);

    // Starting from distinct values makes an overwritten or swapped field visible, which a record
    // full of equal defaults could not show.
    VideoPreviewMaster expected = distinctMaster();
    c.expect(expected);

    VideoPreviewMaster master = distinctMaster();
    master.fromJSON(tree.get());
    EXPECT_EQ(dump(master), dump(expected));
    EXPECT_EQ(master.presentKeys, c.present);

    // The same tree into a new record: found fields change, the others keep starting values.
    VideoPreviewMaster fresh;
    VideoPreviewMaster freshExpected;
    c.expect(freshExpected);
    // The tree is read a second time, which also requires that the first fromJSON left it intact.
    fresh.fromJSON(tree.get());
    EXPECT_EQ(dump(fresh), dump(freshExpected));
    EXPECT_EQ(fresh.presentKeys, c.present);
}

INSTANTIATE_TEST_SUITE_P(Cases, MasterFromJson, ::testing::ValuesIn(kMasterCases),
                         [](const ::testing::TestParamInfo<FromJsonCase>& info) {
                             // The name becomes part of the test's name, so case names must be
                             // unique and made of letters, digits or underscores, without spaces.
                             return std::string(info.param.name);
                         });

TEST(RecordJson, NullTreeChangesNothing) {
    VideoPreviewMaster master = distinctMaster();
    // Filled beforehand to show that a null tree does not even clear the keys noted by an earlier
    // read.
    master.presentKeys = {"sn"};
    master.fromJSON(nullptr);
    EXPECT_EQ(dump(master), dump(distinctMaster()));
    EXPECT_EQ(master.presentKeys, Keys{"sn"});

    VideoPreviewSub sub;
    sub.fromJSON(nullptr);
    EXPECT_EQ(dump(sub), dump(VideoPreviewSub()));
    EXPECT_TRUE(sub.presentKeys.empty());

    SystemInfo host;
    host.cpuId = "h";
    host.fromJSON(nullptr);
    EXPECT_EQ(host.cpuId, "h");
    EXPECT_TRUE(host.presentKeys.empty());
}

TEST(RecordJson, MemberWithoutANameIsSkipped) {
    // Built by hand: parsed text cannot give an object an unnamed member.
    JsonTree tree(cJSON_CreateObject());
    ASSERT_NE(tree, nullptr);
    // The array function links the item in without giving it a key, which the object function
    // cannot do.
    cJSON_AddItemToArray(tree.get(), cJSON_CreateString("unnamed"));
    cJSON_AddItemToObject(tree.get(), "sn", cJSON_CreateString("named"));
    // Confirms that the unnamed item really comes first, so the reader has to get past it before
    // it reaches "sn".
    ASSERT_EQ(tree->child->string, nullptr);

    VideoPreviewMaster master;
    master.fromJSON(tree.get());
    EXPECT_EQ(master.sn, "named");
    EXPECT_EQ(master.presentKeys, Keys{"sn"});
}

TEST(RecordJson, PresentKeysGatherOverSeveralReads) {
    // Reads add up in one record: after the first, the set is {"sn"}, after the second
    // {"sn","cn"}, and the empty object neither adds nor clears anything. Values follow the latest
    // read that carries them.
    VideoPreviewMaster master;
    // The parsed tree is a temporary that dies at the end of this statement, so the record must
    // hold its own copy of the text.
    master.fromJSON(parseJson(R"({"sn":"a"})").get());
    master.fromJSON(parseJson(R"({"CN":2,"sn":"b"})").get());
    master.fromJSON(parseJson("{}").get());
    EXPECT_EQ(master.sn, "b");
    EXPECT_EQ(master.cn, 2);
    EXPECT_EQ(master.presentKeys, (Keys{"sn", "cn"}));
}

TEST(RecordJson, SubAndHostReadEveryKey) {
    // "ERR" is the one name here in a different case; its value lands in err and its key is noted
    // in lower case.
    VideoPreviewSub sub;
    sub.fromJSON(parseJson(R"({"clientType":82,"clnver":"1.0","uuid":"u","sdkuuid":"s",)"
                           R"("seq":2,"via":3,"flow":"4096","sbt":"100","sst":"200","ERR":-5})")
                     .get());
    VideoPreviewSub expected;
    expected.clientType = 82;
    expected.clnver = "1.0";
    expected.uuid = "u";
    expected.sdkuuid = "s";
    expected.seq = 2;
    expected.via = 3;
    expected.flow = "4096";
    expected.sbt = "100";
    expected.sst = "200";
    expected.err = -5;
    EXPECT_EQ(dump(sub), dump(expected));
    EXPECT_EQ(sub.presentKeys, (Keys{"clientType", "clnver", "uuid", "sdkuuid", "seq", "via",
                                     "flow", "sbt", "sst", "err"}));

    SystemInfo host;
    // "SYSTEMNAME" comes first and takes the field, so the exactly spelled "systemName" further on
    // is ignored and "second" never arrives.
    host.fromJSON(parseJson(R"({"SYSTEMNAME":"t","cpuid":"h","systemName":"second"})").get());
    EXPECT_EQ(host.systemName, "t");
    EXPECT_EQ(host.cpuId, "h");
    EXPECT_EQ(host.presentKeys, (Keys{"systemName", "cpuId"}));
}

TEST(RecordJson, WrittenTreeReadsBackIntoANewRecord) {
    VideoPreviewMaster source = exampleMaster();
    // A tab, quotes and a multi-byte UTF-8 character need correct escaping when printed and
    // correct decoding when parsed.
    source.sn = "tab\there \"quoted\" \xE6\x91\x84";
    JsonTree tree(source.toJSON());
    ASSERT_NE(tree, nullptr);
    // Through text, as a receiver would see it.
    char* text = cJSON_PrintUnformatted(tree.get());
    ASSERT_NE(text, nullptr);
    JsonTree parsed = parseJson(text);
    // The printed text belongs to the caller and is released with cJSON's own function. The parsed
    // tree keeps copies of its strings, so the text is no longer needed.
    cJSON_free(text);
    ASSERT_NE(parsed, nullptr);

    VideoPreviewMaster copy;
    copy.fromJSON(parsed.get());
    EXPECT_EQ(dump(copy), dump(source));
    // Each written member is noted on reading, whatever its value, so all 15 keys are present.
    EXPECT_EQ(copy.presentKeys.size(), 15u);
}

}  // namespace
