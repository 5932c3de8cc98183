/*
 * Pins the exact query text that the master, sub and host records render, comparing whole strings
 * so that key order, separators and defaults all count. Literal constants hold the texts of new
 * and example records, and `fill` derives the variants for the integer limits. Further tests show
 * that ignore settings leave the query alone, that it follows later field changes, and that a call
 * through `IChart` reaches the record's own version. Each test builds its own records, so none
 * depends on another.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/Records/ExampleRecords.h"

#include <ombrex/Records/IChart.h>
#include <ombrex/Records/SystemInfo.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include "tests/Records/JsonMembers.h"

namespace {

using protocol::IChart;
using protocol::SystemInfo;
using protocol::VideoPreviewMaster;
using protocol::VideoPreviewSub;
using recordstest::distinctMaster;
using recordstest::exampleMaster;

// An unset integer shows as -1 and an unset text as nothing after its "="; the key itself is still
// sent. Changing a field's default means changing this text.
const char kNewMasterQuery[] =
    "clientType=-1&display_t=&stop_t=&data_t=&clnver=&start_t=&cn=-1&sn=&r=-1&v1=-1&pw=&via=-1"
    "&uuid=&repr=-1&playtype=-1";
// Nine keys. The sub's `err` is not among them.
const char kNewSubQuery[] = "clientType=-1&clnver=&uuid=&sdkuuid=&seq=-1&sbt=&via=-1&sst=&flow=";

// The blanks, colons and commas in "pw" stand here unencoded, because the query carries them as
// they are.
const char kExampleMasterQuery[] =
    "clientType=82&display_t=1568968215800&stop_t=1568968300000&data_t=1568968215500"
    "&clnver=1.0.0.1&start_t=1568968215123&cn=1&sn=ABC123&r=0&v1=3"
    "&pw=liveTotal:2, quentaLive:1, cycle:5&via=20&uuid=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"
    "&repr=0&playtype=1";

// Replaces every "@" of `pattern` with `value`.
std::string fill(const std::string& pattern, const std::string& value) {
    // Built in a new string, so an inserted value is not scanned again: "seq=@&via=@" with "10"
    // gives "seq=10&via=10".
    std::string out;
    for (char c : pattern) {
        if (c == '@') {
            out += value;
        } else {
            out += c;
        }
    }
    return out;
}

TEST(QueryString, NewRecordsRenderEveryKeyUnset) {
    EXPECT_EQ(VideoPreviewMaster().toQueryString(), kNewMasterQuery);
    EXPECT_EQ(VideoPreviewSub().toQueryString(), kNewSubQuery);
    EXPECT_EQ(SystemInfo().toQueryString(), "systemName=&cpuId=");
}

TEST(QueryString, WorkedExamples) {
    SystemInfo host;
    host.systemName = "abc";
    host.cpuId = "host-1";
    EXPECT_EQ(host.toQueryString(), "systemName=abc&cpuId=host-1");

    EXPECT_EQ(exampleMaster().toQueryString(), kExampleMasterQuery);
}

TEST(QueryString, EachKeyCarriesItsOwnField) {
    // Every field holds a value no other field holds, so a key paired with the wrong member
    // shows.
    EXPECT_EQ(distinctMaster().toQueryString(),
              "clientType=11&display_t=old-display&stop_t=old-stop&data_t=old-data"
              "&clnver=old-clnver&start_t=old-start&cn=12&sn=old-sn&r=13&v1=14&pw=old-pw&via=15"
              "&uuid=old-uuid&repr=16&playtype=17");

    // The fields are not assigned in the order of the output: `flow` is set before `sbt` yet
    // rendered last. The expected order comes from the record, not from this list.
    VideoPreviewSub s;
    s.clientType = 201;
    s.clnver = "t-clnver";
    s.uuid = "t-uuid";
    s.sdkuuid = "t-sdkuuid";
    s.seq = 202;
    s.via = 203;
    s.flow = "4882812";
    s.sbt = "t-sbt";
    s.sst = "t-sst";
    // 204 appears nowhere in the expected text, so it would stand out if it took the place of
    // another integer.
    s.err = 204;
    EXPECT_EQ(s.toQueryString(),
              "clientType=201&clnver=t-clnver&uuid=t-uuid&sdkuuid=t-sdkuuid&seq=202&sbt=t-sbt"
              "&via=203&sst=t-sst&flow=4882812");

    SystemInfo host;
    host.systemName = "6917_video_preview_master";
    host.cpuId = "00-00-5E-00-53-01";
    EXPECT_EQ(host.toQueryString(), "systemName=6917_video_preview_master&cpuId=00-00-5E-00-53-01");
}

TEST(QueryString, SubLeavesOutErrButItsJsonCarriesIt) {
    VideoPreviewSub sub;
    sub.err = 5;
    const std::string query = sub.toQueryString();
    EXPECT_EQ(query, kNewSubQuery);
    // Implied by the comparison above, but it states the rule by itself and keeps holding if the
    // constant is ever edited to include the key.
    EXPECT_EQ(query.find("err"), std::string::npos);

    recordstest::JsonTree tree(sub.toJSON());
    // ASSERT here and on the member, since the lines after them use the pointers and would crash
    // on null.
    ASSERT_NE(tree, nullptr);
    // The exact-case lookup matters: cJSON's plain variant would accept "ERR" as well.
    const cJSON* err = cJSON_GetObjectItemCaseSensitive(tree.get(), "err");
    ASSERT_NE(err, nullptr);
    ASSERT_TRUE(cJSON_IsNumber(err));
    EXPECT_EQ(err->valuedouble, 5);
}

TEST(QueryString, IntegerFieldsAtTheLimits) {
    // One "@" for each of the seven integers, while the texts stay empty. A new integer field
    // needs its own "@" here and a place in the chained assignment below.
    const char masterPattern[] =
        "clientType=@&display_t=&stop_t=&data_t=&clnver=&start_t=&cn=@&sn=&r=@&v1=@&pw=&via=@"
        "&uuid=&repr=@&playtype=@";
    const char subPattern[] = "clientType=@&clnver=&uuid=&sdkuuid=&seq=@&sbt=&via=@&sst=&flow=";
    struct Case {
        int32_t value;
        const char* text;
    };
    // The minimum is the hard one: its magnitude 2147483648 doesn't fit in an int32_t, so code
    // that negates first would overflow. 0 must still give one digit, and 10 must keep its final
    // zero.
    const Case cases[] = {
        {std::numeric_limits<int32_t>::min(), "-2147483648"},
        {std::numeric_limits<int32_t>::max(), "2147483647"},
        {0, "0"},
        {-1, "-1"},
        {10, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VideoPreviewMaster m;
        m.clientType = m.cn = m.r = m.v1 = m.via = m.repr = m.playtype = c.value;
        EXPECT_EQ(m.toQueryString(), fill(masterPattern, c.text));

        VideoPreviewSub s;
        // `err` takes the limit as well, but `subPattern` has no "@" for it.
        s.clientType = s.seq = s.via = s.err = c.value;
        EXPECT_EQ(s.toQueryString(), fill(subPattern, c.text));
    }
}

TEST(QueryString, IgnoreListAndPresentKeysDoNotChangeIt) {
    struct Case {
        int32_t mode;
        std::vector<std::string> items;
    };
    // Pairs three modes with lists that are empty, name one key or name all fifteen, and the
    // expected text is the same each time.
    const Case cases[] = {
        {0, {"pw"}},
        {0,
         {"clientType", "display_t", "stop_t", "data_t", "clnver", "start_t", "cn", "sn", "r", "v1",
          "pw", "via", "uuid", "repr", "playtype"}},
        {1, {}},
        {1, {"pw"}},
        {2, {"pw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        VideoPreviewMaster m = exampleMaster();
        m.ignoreMode = c.mode;
        m.ignoreItems = c.items;
        // Names two of the fifteen keys, yet the query must still carry all of them.
        m.presentKeys = {"sn", "cn"};
        EXPECT_EQ(m.toQueryString(), kExampleMasterQuery);

        VideoPreviewSub s;
        s.ignoreMode = c.mode;
        // Both keys named here are ones that a new sub renders, so leaving them out would show in
        // the comparison.
        s.ignoreItems = {"clnver", "flow"};
        EXPECT_EQ(s.toQueryString(), kNewSubQuery);

        SystemInfo host;
        host.ignoreMode = c.mode;
        host.ignoreItems = {"cpuId"};
        EXPECT_EQ(host.toQueryString(), "systemName=&cpuId=");
    }
}

TEST(QueryString, FollowsTheCurrentFieldValues) {
    VideoPreviewMaster m = exampleMaster();
    // Rendering once before the change matters: a record that kept its first text would pass here
    // and fail after the assignments.
    ASSERT_EQ(m.toQueryString(), kExampleMasterQuery);
    m.sn = "XYZ";
    m.playtype = 2;
    EXPECT_EQ(m.toQueryString(),
              "clientType=82&display_t=1568968215800&stop_t=1568968300000&data_t=1568968215500"
              "&clnver=1.0.0.1&start_t=1568968215123&cn=1&sn=XYZ&r=0&v1=3"
              "&pw=liveTotal:2, quentaLive:1, cycle:5&via=20"
              "&uuid=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D&repr=0&playtype=2");
}

TEST(QueryString, ChartViewDispatchesToTheRecordAndTheBaseGivesEmptyText) {
    // `IChart` can be created by itself, and its own version returns an empty text instead of
    // being pure virtual.
    IChart base;
    EXPECT_EQ(base.toQueryString(), "");

    const VideoPreviewMaster master = exampleMaster();
    VideoPreviewSub sub;
    SystemInfo host;
    host.cpuId = "h";
    // The two arrays are matched by position, so a record added to one needs its text at the same
    // place in the other, and the loop's bound of 3 raised.
    const IChart* charts[] = {&master, &sub, &host};
    const char* expected[] = {kExampleMasterQuery, kNewSubQuery, "systemName=&cpuId=h"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(charts[i]->toQueryString(), expected[i]);
    }
}

}  // namespace
