#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "Records/DclogRsp.h"
#include "tests/Records/JsonMembers.h"

namespace {

using protocol::DclogRsp;
using protocol::DclogRspData;
using recordstest::JsonTree;
using recordstest::Member;
using recordstest::membersOf;
using recordstest::num;
using recordstest::parseJson;
using recordstest::str;
using Keys = std::unordered_set<std::string>;

// The reply's state starts at 0, unlike the integer fields of the inbound records, which start at
// -1.
TEST(ReplyRecords, NewEnvelopeHoldsAnUnacceptedEmptyReply) {
    const DclogRspData envelope;
    EXPECT_EQ(envelope.dclogRsp.state, 0);
    // Stated apart from the exact starting value, so that a different default could still not be
    // mistaken for a state of 200.
    EXPECT_NE(envelope.dclogRsp.state, 200);
    EXPECT_EQ(envelope.dclogRsp.url, "");
    EXPECT_EQ(envelope.dclogRsp.outbuf, "");
    EXPECT_TRUE(envelope.presentKeys.empty());
    EXPECT_TRUE(envelope.dclogRsp.presentKeys.empty());
    EXPECT_EQ(envelope.ignoreMode, 0);
    EXPECT_TRUE(envelope.ignoreItems.empty());
    EXPECT_EQ(envelope.dclogRsp.ignoreMode, 0);
    EXPECT_TRUE(envelope.dclogRsp.ignoreItems.empty());

    const DclogRsp reply;
    EXPECT_EQ(reply.state, 0);
    EXPECT_EQ(reply.url, "");
    EXPECT_EQ(reply.outbuf, "");
}

// One text for the envelope to read and what envelope and reply should hold afterwards.
struct ReadCase {
    const char* name;
    const char* json;
    // Not preset by the test, so 0 stands for a state that was not carried as well as for one that
    // was not a number.
    int state;
    const char* url;
    const char* outbuf;
    // Kept apart from replyKeys because each level notes only its own members:
    // {"dclogRsp":{"state":201}} gives {"dclogRsp"} here and {"state"} there.
    Keys envelopeKeys;
    Keys replyKeys;
};

// Each case starts from an envelope whose reply already holds url "old-url" and outbuf
// "old-outbuf", so fields that a tree does not carry show as kept.
const ReadCase kReadCases[] = {
    {"FullReply",
     R"({"dclogRsp":{"state":200,"url":"http://x/y","outbuf":"ok"}})",
     200,
     "http://x/y",
     "ok",
     {"dclogRsp"},
     {"state", "url", "outbuf"}},
    {"Capitals",
     R"({"DCLOGRSP":{"STATE":200,"URL":"u","OUTBUF":"o"}})",
     200,
     "u",
     "o",
     {"dclogRsp"},
     {"state", "url", "outbuf"}},
    {"MixedCase",
     R"({"DcLogRsp":{"State":500,"Url":"u","OutBuf":"o"}})",
     500,
     "u",
     "o",
     {"dclogRsp"},
     {"state", "url", "outbuf"}},
    {"TopLevelFieldsIgnored",
     R"({"state":200,"url":"top","outbuf":"top"})",
     0,
     "old-url",
     "old-outbuf",
     {},
     {}},
    {"OnlyState",
     R"({"dclogRsp":{"state":201}})",
     201,
     "old-url",
     "old-outbuf",
     {"dclogRsp"},
     {"state"}},
    {"EmptyReplyObject", R"({"dclogRsp":{}})", 0, "old-url", "old-outbuf", {"dclogRsp"}, {}},
    {"ReplyIsANumber", R"({"dclogRsp":200})", 0, "old-url", "old-outbuf", {"dclogRsp"}, {}},
    {"ReplyIsAString", R"({"dclogRsp":"state"})", 0, "old-url", "old-outbuf", {"dclogRsp"}, {}},
    {"ReplyIsNull", R"({"dclogRsp":null})", 0, "old-url", "old-outbuf", {"dclogRsp"}, {}},
    {"ReplyIsAnArray",
     R"({"dclogRsp":[{"state":200,"outbuf":"in-array"}]})",
     0,
     "old-url",
     "old-outbuf",
     {"dclogRsp"},
     {}},
    {"FirstEnvelopeWins",
     R"({"dclogRsp":{"state":200},"DCLOGRSP":{"state":500}})",
     200,
     "old-url",
     "old-outbuf",
     {"dclogRsp"},
     {"state"}},
    {"StateAsString",
     R"({"dclogRsp":{"state":"200","url":1,"outbuf":2}})",
     0,
     "",
     "",
     {"dclogRsp"},
     {"state", "url", "outbuf"}},
    {"DuplicateStateTakesFirst",
     R"({"dclogRsp":{"state":404,"state":200}})",
     404,
     "old-url",
     "old-outbuf",
     {"dclogRsp"},
     {"state"}},
    {"EmptyTree", "{}", 0, "old-url", "old-outbuf", {}, {}},
    {"ArrayTree", R"([{"dclogRsp":{"state":200}}])", 0, "old-url", "old-outbuf", {}, {}},
    {"NestedDeeper", R"({"data":{"dclogRsp":{"state":200}}})", 0, "old-url", "old-outbuf", {}, {}},
};

// Carries no state of its own; each case builds its envelope afresh in the test body.
class ReplyFromJson : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReplyFromJson, ReadsTheReplyOnlyFromInsideItsMember) {
    const ReadCase& c = GetParam();
    JsonTree tree = parseJson(c.json);
    ASSERT_NE(tree, nullptr);

    DclogRspData envelope;
    // These preset texts separate a field that was left alone from one overwritten with an empty
    // text, as happens when "url" holds a number.
    envelope.dclogRsp.url = "old-url";
    envelope.dclogRsp.outbuf = "old-outbuf";
    // With {"dclogRsp":200} the envelope finds the member and notes its key, but a number has no
    // fields to read, so the reply stays as it was. With "state" at the top level nothing is found
    // at all, and both key sets stay empty.
    envelope.fromJSON(tree.get());
    EXPECT_EQ(envelope.dclogRsp.state, c.state);
    EXPECT_EQ(envelope.dclogRsp.url, c.url);
    EXPECT_EQ(envelope.dclogRsp.outbuf, c.outbuf);
    EXPECT_EQ(envelope.presentKeys, c.envelopeKeys);
    EXPECT_EQ(envelope.dclogRsp.presentKeys, c.replyKeys);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyFromJson, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             // Labels each case by its own name in the test output, so the names
                             // in the table must not repeat.
                             return std::string(info.param.name);
                         });

TEST(ReplyRecords, NullTreeChangesNothing) {
    DclogRspData envelope;
    // Any value other than the starting 0 will do; it would be lost if a null tree reset the
    // reply.
    envelope.dclogRsp.state = 7;
    envelope.fromJSON(nullptr);
    EXPECT_EQ(envelope.dclogRsp.state, 7);
    EXPECT_TRUE(envelope.presentKeys.empty());

    DclogRsp reply;
    reply.outbuf = "kept";
    reply.fromJSON(nullptr);
    EXPECT_EQ(reply.outbuf, "kept");
    EXPECT_TRUE(reply.presentKeys.empty());
}

TEST(ReplyRecords, ReplyReadsItsOwnObjectDirectly) {
    DclogRsp reply;
    // Here the fields are at the top level because the reply is read without its envelope. The
    // missing url keeps its empty start and is not noted.
    reply.fromJSON(parseJson(R"({"outbuf":"answer","State":200})").get());
    EXPECT_EQ(reply.state, 200);
    EXPECT_EQ(reply.url, "");
    EXPECT_EQ(reply.outbuf, "answer");
    EXPECT_EQ(reply.presentKeys, (Keys{"state", "outbuf"}));
}

TEST(ReplyRecords, ToJsonShape) {
    const DclogRspData fresh;
    JsonTree tree(fresh.toJSON());
    ASSERT_NE(tree, nullptr);
    const std::vector<Member> top = membersOf(tree.get());
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].key, "dclogRsp");
    // The size check above makes this first child the only one, so it must be the reply's object.
    const cJSON* reply = tree->child;
    ASSERT_TRUE(cJSON_IsObject(reply));
    // The members appear in the order state, url, outbuf; the printed comparisons below depend on
    // that order as well.
    EXPECT_EQ(membersOf(reply),
              (std::vector<Member>{num("state", 0), str("url", ""), str("outbuf", "")}));

    DclogRspData filled;
    filled.dclogRsp.state = 200;
    filled.dclogRsp.url = "u";
    filled.dclogRsp.outbuf = "answer text";
    JsonTree filledTree(filled.toJSON());
    ASSERT_NE(filledTree, nullptr);
    char* text = cJSON_PrintUnformatted(filledTree.get());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, R"({"dclogRsp":{"state":200,"url":"u","outbuf":"answer text"}})");

    // And the text reads back into a new envelope.
    DclogRspData copy;
    // The text is used once more here, so it may be freed only after this statement.
    copy.fromJSON(parseJson(text).get());
    cJSON_free(text);
    EXPECT_EQ(copy.dclogRsp.state, 200);
    EXPECT_EQ(copy.dclogRsp.url, "u");
    EXPECT_EQ(copy.dclogRsp.outbuf, "answer text");
}

// Mode 0 writes everything except the listed members, and mode 1 writes the listed members alone.
// With state 200, url "u" and outbuf "o", listing "url" under mode 0 leaves state and outbuf,
// while listing "state" under mode 1 leaves just that one.
TEST(ReplyRecords, IgnoreListsOfEnvelopeAndReply) {
    struct Case {
        const char* name;
        int envelopeMode;
        // Matched with regard to case, unlike names on reading: "DCLOGRSP" excludes nothing.
        std::vector<std::string> envelopeItems;
        int replyMode;
        // Acts inside the reply's object only. If it removes every field, the member remains as an
        // empty object; if the envelope leaves the reply out, the member itself is gone.
        std::vector<std::string> replyItems;
        const char* json;
    };
    const Case cases[] = {
        {"EnvelopeLeavesOutReply", 0, {"dclogRsp"}, 0, {}, "{}"},
        {"EnvelopeCapitalsMatchNothing",
         0,
         {"DCLOGRSP"},
         0,
         {},
         R"({"dclogRsp":{"state":200,"url":"u","outbuf":"o"}})"},
        {"EnvelopeWritesOnlyReply",
         1,
         {"dclogRsp"},
         0,
         {},
         R"({"dclogRsp":{"state":200,"url":"u","outbuf":"o"}})"},
        {"EnvelopeWritesNothing", 1, {}, 0, {}, "{}"},
        {"ReplyLeavesOutUrl", 0, {}, 0, {"url"}, R"({"dclogRsp":{"state":200,"outbuf":"o"}})"},
        {"ReplyWritesOnlyState", 0, {}, 1, {"state"}, R"({"dclogRsp":{"state":200}})"},
        {"ReplyWritesNothing", 0, {}, 1, {}, R"({"dclogRsp":{}})"},
        {"ReplyListDoesNotReachEnvelope",
         0,
         {"state"},
         0,
         {},
         R"({"dclogRsp":{"state":200,"url":"u","outbuf":"o"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DclogRspData envelope;
        envelope.dclogRsp.state = 200;
        envelope.dclogRsp.url = "u";
        envelope.dclogRsp.outbuf = "o";
        // Each level has its own mode and list. Listing "state" on the envelope therefore has no
        // effect on the field of that name inside the reply.
        envelope.ignoreMode = c.envelopeMode;
        envelope.ignoreItems = c.envelopeItems;
        envelope.dclogRsp.ignoreMode = c.replyMode;
        envelope.dclogRsp.ignoreItems = c.replyItems;
        JsonTree tree(envelope.toJSON());
        ASSERT_NE(tree, nullptr);
        char* text = cJSON_PrintUnformatted(tree.get());
        ASSERT_NE(text, nullptr);
        // Compares the whole printed text, so an extra member, a missing one or a changed order
        // all fail.
        EXPECT_STREQ(text, c.json);
        cJSON_free(text);
    }
}

}  // namespace
