#include "Records/QueryEncoding.h"

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <ombrex/Records/SystemInfo.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include "tests/support/QueryDecoding.h"

namespace {

using ombrex::test::decodeQuery;
using ombrex::test::QueryPairs;

std::string encode(const std::string& text) {
    std::string out;
    protocol::appendQueryEncoded(out, text);
    return out;
}

// A new master's query with `sn` in place of its (empty) device serial.
std::string masterQueryWithSerial(const std::string& sn) {
    return "clientType=-1&display_t=&stop_t=&data_t=&clnver=&start_t=&cn=-1&sn=" + sn +
           "&r=-1&v1=-1&pw=&via=-1&uuid=&repr=-1&playtype=-1";
}

struct EncodingCase {
    const char* name;
    std::string value;
    std::string encoded;
};

// Values that try to add or cut parameters of the report address.
const EncodingCase kInjections[] = {
    {"Ampersand", "X&clientType=99", "X%26clientType%3D99"},
    {"Equals", "a=b", "a%3Db"},
    {"Hash", "frag#ment", "frag%23ment"},
    {"Percent", "100%", "100%25"},
    {"AlreadyEncodedLooking", "%26", "%2526"},
    {"Plus", "1+1", "1%2B1"},
    {"QuestionMark", "who?me", "who%3Fme"},
    {"Newline", "line\nbreak", "line%0Abreak"},
    {"CarriageReturn", "cr\rlf\n", "cr%0Dlf%0A"},
    {"Nul", std::string("nul\0cut", 7), "nul%00cut"},
    {"LeadingNul", std::string("\0", 1), "%00"},
    {"Delete", "del\x7F", "del%7F"},
    {"UnitSeparator", "unit\x1F", "unit%1F"},
    {"Tab", "tab\there", "tab%09here"},
    {"OnlySeparators", "&&==", "%26%26%3D%3D"},
    {"AllAtOnce", std::string("&=#%+\n\r\0\x7F\x1F", 10), "%26%3D%23%25%2B%0A%0D%00%7F%1F"},
};

// Texts that must reach the address exactly as they are.
const EncodingCase kKeptAsIs[] = {
    {"CounterMessage", "liveTotal:2, quentaLive:1, cycle:5", "liveTotal:2, quentaLive:1, cycle:5"},
    {"Guid", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},
    {"Version", "1.0.0.1", "1.0.0.1"},
    {"Blanks", " a  b ", " a  b "},
    {"OtherPunctuation", "path/to;y,z:w~!$'()*@[]", "path/to;y,z:w~!$'()*@[]"},
    {"Quotes", "\"q\" <a>", "\"q\" <a>"},
    {"Utf8", "\xE6\x91\x84\xE5\x83\x8F-1", "\xE6\x91\x84\xE5\x83\x8F-1"},
    {"HighBytes", "\x80\xFF\xFE\xA0", "\x80\xFF\xFE\xA0"},
    {"Empty", "", ""},
};

class EncodingTable : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTable, RendersInTheQueryAndDecodesBack) {
    const EncodingCase& c = GetParam();
    EXPECT_EQ(encode(c.value), c.encoded);
    EXPECT_EQ(protocol::encodedQueryLength(c.value), c.encoded.size());

    protocol::VideoPreviewMaster master;
    master.sn = c.value;
    const std::string query = master.toQueryString();
    EXPECT_EQ(query, masterQueryWithSerial(c.encoded));

    // The receiving side still sees fifteen parameters, and "sn" holds the original bytes.
    const auto pairs = decodeQuery(query);
    ASSERT_TRUE(pairs.has_value()) << query;
    ASSERT_EQ(pairs->size(), 15u) << query;
    EXPECT_EQ((*pairs)[7].first, "sn");
    EXPECT_EQ((*pairs)[7].second, c.value);
    EXPECT_EQ((*pairs)[0], (std::pair<std::string, std::string>("clientType", "-1")));
    EXPECT_EQ((*pairs)[8], (std::pair<std::string, std::string>("r", "-1")));
}

std::string caseName(const ::testing::TestParamInfo<EncodingCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Injections, EncodingTable, ::testing::ValuesIn(kInjections), caseName);
INSTANTIATE_TEST_SUITE_P(KeptAsIs, EncodingTable, ::testing::ValuesIn(kKeptAsIs), caseName);

TEST(QueryEncoding, EncodesExactlyTheStructuralAndControlBytes) {
    std::set<int> expectedEncoded = {0x7F, '%', '&', '=', '#', '+', '?'};
    for (int b = 0; b < 0x20; ++b)
        expectedEncoded.insert(b);

    std::set<int> encoded;
    for (int b = 0; b < 256; ++b) {
        const std::string original(1, static_cast<char>(b));
        const std::string text = encode(original);
        if (text != original) {
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", b);
            EXPECT_EQ(text, expected) << "byte " << b;
            encoded.insert(b);
        }
        EXPECT_EQ(protocol::encodedQueryLength(original), text.size()) << "byte " << b;

        // Value of the last parameter of a host record.
        protocol::SystemInfo host;
        host.systemName = "t";
        host.cpuId = original;
        const auto pairs = decodeQuery(host.toQueryString());
        ASSERT_TRUE(pairs.has_value()) << "byte " << b;
        ASSERT_EQ(pairs->size(), 2u) << "byte " << b;
        EXPECT_EQ((*pairs)[1].second, original) << "byte " << b;
    }
    EXPECT_EQ(encoded, expectedEncoded);
}

TEST(QueryEncoding, AppendsAfterTheTextAlreadyThere) {
    std::string out = "a=1&b=";
    protocol::appendQueryEncoded(out, "x&y");
    protocol::appendQueryEncoded(out, "");
    protocol::appendQueryEncoded(out, "%");
    EXPECT_EQ(out, "a=1&b=x%26y%25");
}

TEST(QueryEncoding, EveryFieldOfEveryRecordDecodesBackToItsValue) {
    // Each text field holds a different hostile value; the decoded parameters must come back
    // in order with the exact bytes.
    protocol::VideoPreviewMaster master;
    master.clientType = 82;
    master.clnver = "1.0&x=1";
    master.sn = "SN#1";
    master.cn = 3;
    master.start_t = "1568968215123\n";
    master.data_t = std::string("15\0 68", 6);
    master.display_t = "+1";
    master.r = -5;
    master.v1 = 7;
    master.pw = "liveTotal:2, quentaLive:1, cycle:5";
    master.stop_t = "=";
    master.via = 20;
    master.uuid = "%41";
    master.repr = 0;
    master.playtype = 1;
    const QueryPairs masterExpected = {
        {"clientType", "82"},
        {"display_t", "+1"},
        {"stop_t", "="},
        {"data_t", std::string("15\0 68", 6)},
        {"clnver", "1.0&x=1"},
        {"start_t", "1568968215123\n"},
        {"cn", "3"},
        {"sn", "SN#1"},
        {"r", "-5"},
        {"v1", "7"},
        {"pw", "liveTotal:2, quentaLive:1, cycle:5"},
        {"via", "20"},
        {"uuid", "%41"},
        {"repr", "0"},
        {"playtype", "1"},
    };
    EXPECT_EQ(decodeQuery(master.toQueryString()), masterExpected) << master.toQueryString();

    protocol::VideoPreviewSub sub;
    sub.clientType = 82;
    sub.clnver = "v\r";
    sub.uuid = "u&u";
    sub.sdkuuid = "s=s";
    sub.seq = 0;
    sub.via = 2;
    sub.flow = "\x7F";
    sub.sbt = "#";
    sub.sst = "a+b c";
    sub.err = 5;
    const QueryPairs subExpected = {
        {"clientType", "82"}, {"clnver", "v\r"}, {"uuid", "u&u"},  {"sdkuuid", "s=s"}, {"seq", "0"},
        {"sbt", "#"},         {"via", "2"},      {"sst", "a+b c"}, {"flow", "\x7F"},
    };
    EXPECT_EQ(decodeQuery(sub.toQueryString()), subExpected) << sub.toQueryString();

    protocol::SystemInfo host;
    host.systemName = "6917_video_preview_sub&cpuId=spoofed";
    host.cpuId = "00:00:5E:00:53:01";
    const QueryPairs hostExpected = {
        {"systemName", "6917_video_preview_sub&cpuId=spoofed"},
        {"cpuId", "00:00:5E:00:53:01"},
    };
    EXPECT_EQ(decodeQuery(host.toQueryString()), hostExpected) << host.toQueryString();
}

}  // namespace
