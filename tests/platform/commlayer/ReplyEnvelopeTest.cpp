#include "platform/commlayer/ReplyEnvelope.h"

#include "platform/commlayer/JsonText.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace commlayer {
namespace {

// One reader's whole result for a body. Use a new one for each independent body, because the key
// sets in the reply grow from one reading to the next.
struct Read {
    EnvelopeReading reading;
    protocol::DclogRspData reply;
};

::testing::AssertionResult sameReading(const Read& plain, const Read& tree) {
    const protocol::DclogRsp& a = plain.reply.dclogRsp;
    const protocol::DclogRsp& b = tree.reply.dclogRsp;
    if (plain.reading.envelope != tree.reading.envelope ||
        plain.reading.accepted != tree.reading.accepted ||
        plain.reading.stateText != tree.reading.stateText)
        return ::testing::AssertionFailure()
               << "verdict: plain " << plain.reading.envelope << plain.reading.accepted << " '"
               << plain.reading.stateText << "', tree " << tree.reading.envelope
               << tree.reading.accepted << " '" << tree.reading.stateText << "'";
    if (a.state != b.state || a.url != b.url || a.outbuf != b.outbuf)
        return ::testing::AssertionFailure() << "fields: plain " << a.state << " '" << a.outbuf
                                             << "', tree " << b.state << " '" << b.outbuf << "'";
    // Equal values do not prove equal readings: an "outbuf" sent as "" and one not sent at all may
    // leave the same text, and only the key sets tell them apart. Both levels are compared, the
    // reply's own set and that of its dclogRsp.
    if (a.presentKeys != b.presentKeys || plain.reply.presentKeys != tree.reply.presentKeys)
        return ::testing::AssertionFailure() << "presentKeys differ";
    return ::testing::AssertionSuccess();
}

// Reads `body` with both readers; true when the text reader took it (then both must agree).
bool compare(const std::string& body) {
    Read plain, tree;
    if (!readPlainEnvelope(body, plain.reply, plain.reading))
        return false;
    tree.reading = readEnvelopeTree(body, tree.reply);
    // A mismatch fails the test but the body still counts as taken, so the callers' counts measure
    // only how often the text reader accepted.
    EXPECT_TRUE(sameReading(plain, tree)) << body;
    return true;
}

// One of `seeds` with one to three bytes replaced, inserted or erased.
std::string edited(const std::vector<std::string>& seeds, const std::string& alphabet,
                   std::mt19937& random) {
    std::string body = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !body.empty(); ++e) {
        const size_t at = random() % body.size();
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
            case 0:
                body[at] = c;
                break;
            case 1:
                body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            default:
                body.erase(at, 1);
                break;
        }
    }
    return body;
}

TEST(ReplyEnvelope, UsualAnswersAreReadFromTheTextAsTheTreeReadsThem) {
    const std::vector<std::string> bodies = {
        R"({"dclogRsp":{"state":200,"outbuf":"accepted"}})",
        R"({"dclogRsp":{"state":200,"url":"/statistics.do?systemName=x&cpuId=y","outbuf":"ok"}})",
        R"({"dclogRsp":{"outbuf":"","state":200}})",
        R"({"dclogRsp":{"state":400,"outbuf":"unknown table"}})",
        R"({"dclogRsp":{"state":-5}})",
        R"({"dclogRsp":{"state":0,"extra":"x","n":12,"outbuf":"caf\u00e9"}})",
        "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"caf\xC3\xA9\"}}",
        R"({"dclogRsp":{"state":999999999}})",
        R"({"dclogRsp":{"state":2000}})",
        R"({"dclogRsp":{"state":20}})",
    };
    size_t plainlyRead = 0;
    for (const std::string& body : bodies)
        plainlyRead += compare(body);
    // All but the one with an escape are of the plain form.
    EXPECT_EQ(plainlyRead, bodies.size() - 1);
    Read accepted;
    // compare() only shows that the readers agree, and they could agree on a wrong result; this
    // checks the text reader against literal values.
    ASSERT_TRUE(readPlainEnvelope(bodies[0], accepted.reply, accepted.reading));
    EXPECT_TRUE(accepted.reading.accepted);
    EXPECT_EQ(accepted.reply.dclogRsp.outbuf, "accepted");
}

// A reply read again keeps the keys every reading found, as a second fromJSON would.
TEST(ReplyEnvelope, AReplyReadTwiceKeepsTheKeysOfBothReadings) {
    const std::string first = R"({"dclogRsp":{"state":200,"url":"/a"}})";
    const std::string second = R"({"dclogRsp":{"state":400,"outbuf":"later"}})";
    Read plain, tree;
    ASSERT_TRUE(readPlainEnvelope(first, plain.reply, plain.reading));
    // The same reply is passed again on purpose: state and url from the first body, then state and
    // outbuf from the second, must add up to three keys.
    ASSERT_TRUE(readPlainEnvelope(second, plain.reply, plain.reading));
    tree.reading = readEnvelopeTree(first, tree.reply);
    tree.reading = readEnvelopeTree(second, tree.reply);
    EXPECT_TRUE(sameReading(plain, tree));
    EXPECT_EQ(plain.reply.dclogRsp.presentKeys, (protocol::KeySet::Set{"state", "url", "outbuf"}));
    EXPECT_EQ(plain.reply.presentKeys, (protocol::KeySet::Set{"dclogRsp"}));
    // A fresh reply gets only its own answer's keys, whatever was read before elsewhere.
    Read fresh;
    ASSERT_TRUE(readPlainEnvelope(second, fresh.reply, fresh.reading));
    EXPECT_EQ(fresh.reply.dclogRsp.presentKeys, (protocol::KeySet::Set{"state", "outbuf"}));
}

// Everything the text reader does not know is left to the tree, which keeps the verdict rule:
// these must never be taken by the text reader.
TEST(ReplyEnvelope, BodiesOutsideThePlainFormAreLeftToTheTree) {
    // The near misses matter most here. 2147483648 is one past the largest 32-bit int, and
    // 1234567890 would fit but is refused all the same. Names repeated in another case, such as
    // "State" beside "state", are refused as well as exact repeats. A single blank or newline
    // outside the strings is enough for a refusal.
    const std::vector<std::string> bodies = {
        "",
        R"({"dclogRsp":{}})",
        R"({"dclogRsp":{"outbuf":"no state"}})",
        R"({"dclogRsp":{"state":200.7}})",
        R"({"dclogRsp":{"state":2e2}})",
        R"({"dclogRsp":{"state":200.0}})",
        R"({"dclogRsp":{"state":"200"}})",
        R"({"dclogRsp":{"state":0200}})",
        R"({"dclogRsp":{"state":-0}})",
        R"({"dclogRsp":{"state":2147483648}})",
        R"({"dclogRsp":{"state":1234567890}})",
        R"({"dclogRsp":{"state":200,"state":400}})",
        R"({"dclogRsp":{"State":400,"state":200}})",
        R"({"dclogRsp":{"state":200,"OUTBUF":"x","outbuf":"y"}})",
        R"({"dclogRsp":{"state":200,"outbuf":"a\"b"}})",
        R"({"dclogRsp":{"state":200,"outbuf":12}})",
        R"({"dclogRsp":{"state":200,"x":{"y":1}}})",
        R"({"dclogRsp":{"state":200,"x":true}})",
        R"({"dclogRsp":{"state":200}} )",
        R"( {"dclogRsp":{"state":200}})",
        R"({"dclogRsp":{"state":200}}{"dclogRsp":{"state":200}})",
        R"({"dclogRsp":{"state":200}})"
        "\n",
        R"({"dclogRsp":{"state":200})",
        R"({"dclogRsp":{"state":200}}})",
        R"({"dclogRsp":{"state": 200}})",
        R"({"DCLOGRSP":{"state":200}})",
        R"({"dclogRsp":{"state":200},"other":1})",
        R"({"dclogRsp":{"state":200,"outbuf":"cut)",
        std::string("{\"dclogRsp\":{\"state\":200,\"outbuf\":\"a\0b\"}}", 40),
        "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"tab\there\"}}",
        "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"" + std::string(5000, 'x') + "\"}}",
    };
    for (const std::string& body : bodies) {
        Read plain;
        EXPECT_FALSE(readPlainEnvelope(body, plain.reply, plain.reading)) << body;
        // The state must still be that of a new DclogRsp and no key may be noted. Keys left over
        // from a half-read body would stay in the set when the tree reader then fills the same
        // reply.
        EXPECT_EQ(plain.reply.dclogRsp.state, protocol::DclogRsp().state) << body;
        EXPECT_TRUE(plain.reply.presentKeys.empty()) << body;
    }
}

// Random edits of usual answers: whatever the text reader takes, the tree reads the same way.
TEST(ReplyEnvelope, EditedAnswersTakenByTheTextReaderAreReadAsTheTreeReadsThem) {
    const std::vector<std::string> seeds = {
        R"({"dclogRsp":{"state":200,"outbuf":"accepted"}})",
        R"({"dclogRsp":{"state":200,"url":"/statistics.do?a=1","outbuf":"ok"}})",
        R"({"dclogRsp":{"outbuf":"x","state":-12,"n":3}})",
    };
    const std::string alphabet = "{}\":,.-+0123456789eEstaterulobfSTAX\\ \n\x01\xC3";
    std::mt19937 random(20261224);
    size_t taken = 0;
    for (int round = 0; round < 40000; ++round) {
        taken += compare(edited(seeds, alphabet, random));
    }
    EXPECT_GT(taken, 1000u) << "the edits should leave many bodies in the plain form";
}

// Bodies that cJSON reads but that are not JSON: no envelope for either reader, whatever
// they would give.
TEST(ReplyEnvelope, BodiesThatAreNotJsonAreNoEnvelope) {
    const std::vector<std::string> bodies = {
        R"({"dclogRsp":{"state":0200}})",
        R"({"dclogRsp":{"state":200.}})",
        "\x0c{\"dclogRsp\":{\"state\":200}}",
        std::string("\0{\"dclogRsp\":{\"state\":200}}", 27),
        "{\"dclogRsp\":{\"state\":\x01"
        "200}}",
        "{\"dclogRsp\":{\"state\":200}}\x0b",
        "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"\xff\xfe\"}}",
        "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"\xc0\x80\"}}",
        "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"\xed\xa0\x80\"}}",
        "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"a\x1f"
        "b\"}}",
        R"({"dclogRsp":{"state":200,"outbuf":"\ud800"}})",
        R"({"dclogRsp":{"state":200,"outbuf":"\udc00\ud800"}})",
        R"({"dclogRsp":{"state":200,}})",
        R"({"dclogRsp":{"state":-}})",
    };
    for (const std::string& body : bodies) {
        Read plain;
        EXPECT_FALSE(readPlainEnvelope(body, plain.reply, plain.reading)) << body;
        Read read;
        read.reading = readEnvelope(body, read.reply);
        EXPECT_FALSE(read.reading.envelope) << body;
        EXPECT_FALSE(read.reading.accepted) << body;
        EXPECT_TRUE(read.reply.presentKeys.empty()) << body;
    }
}

// JSON bodies keep the reading of the case-insensitive first match; a name cut at an escaped
// NUL is no key; the state is judged and shown as written.
TEST(ReplyEnvelope, JsonBodiesAreReadByTheirFirstMatchingMemberAndTheStateAsWritten) {
    const struct {
        std::string body;
        bool accepted;
        std::string stateText;
        std::string outbuf;
    } cases[] = {
        {R"({"DCLOGRSP":{"STATE":200}})", true, "200", ""},
        {R"({"dclogRsp":{"State":500,"state":200}})", false, "500", ""},
        {R"({"dclogRsp":{"state":200,"state":500}})", true, "200", ""},
        {R"({"dclogRsp":{"state":500,"state":200}})", false, "500", ""},
        {R"({"dclogRsp":{"state\u0000x":200}})", false, "missing", ""},
        {R"({"dclogRsp":{"state\u0000x":500,"state":200,"outbuf":"ok"}})", true, "200", "ok"},
        {R"({"dclogRsp":{"state":200,"outbuf\u0000":"cut","outbuf":"whole"}})", true, "200",
         "whole"},
        {R"({"x\u0000":{"y\u0000":[1]},"dclogRsp":{"a\u0000":2,"state":2e2}})", true, "2e2", ""},
        {R"({"dclogRsp":{"st\u0061te":200}})", true, "200", ""},
        {R"({"dclogRsp":{"state":200,"outbuf":"\ud83d\ude00"}})", true, "200", "\xF0\x9F\x98\x80"},
        {"\xEF\xBB\xBF{\"dclogRsp\":{\"state\":200}}", true, "200", ""},
        {R"({"dclogRsp": {"state": 200.0}})", true, "200.0", ""},
        {R"({"dclogRsp":{"state":20000e-2}})", true, "20000e-2", ""},
        {R"({"dclogRsp":{"state":200.00000000000000001}})", false, "200.00000000000000001", ""},
        {R"({"dclogRsp":{"state":1e400}})", false, "1e400", ""},
        {R"({"dclogRsp":{"state":1000000000000000000000000000200}})", false,
         "1000000000000000000000000000200", ""},
        {R"({"dclogRsp":{"state":-)" + std::string(40, '1') + "}}", false,
         "-" + std::string(31, '1') + "... (41 bytes)", ""},
        {R"({"dclogRsp":{"state":"200"}})", false, "not a number", ""},
    };
    for (const auto& c : cases) {
        Read read;
        read.reading = readEnvelope(c.body, read.reply);
        EXPECT_TRUE(read.reading.envelope) << c.body;
        EXPECT_EQ(read.reading.accepted, c.accepted) << c.body;
        EXPECT_EQ(read.reading.stateText, c.stateText) << c.body;
        EXPECT_EQ(read.reply.dclogRsp.outbuf, c.outbuf) << c.body;
    }
}

// Random edits with any byte, escapes and control bytes among them: the text reader takes only
// JSON, reads it as the tree does, and neither reader finds an envelope in a body that is not
// JSON.
TEST(ReplyEnvelope, EditedAnswersOfAnyBytesAreEnvelopesOnlyWhenJson) {
    const std::vector<std::string> seeds = {
        R"({"dclogRsp":{"state":200,"outbuf":"accepted"}})",
        R"({"dclogRsp":{"state":200,"url":"/a","outbuf":"caf\u00e9"}})",
        "{\"dclogRsp\":{\"outbuf\":\"caf\xC3\xA9\",\"state\":200}}",
    };
    const std::string alphabet = std::string("{}\":,.-+0123456789eEu\\ \t\n\x01\x0c\x0b\x7f") +
                                 std::string("\0\x80\xA9\xC3\xED\xA0\xF4\xFF", 8);
    std::mt19937 random(20270104);
    size_t plainlyTaken = 0, notJson = 0;
    for (int round = 0; round < 40000; ++round) {
        const std::string body = edited(seeds, alphabet, random);
        const bool json = isJsonText(body);
        notJson += !json;
        if (compare(body)) {
            ++plainlyTaken;
            EXPECT_TRUE(json) << body;
        }
        Read read;
        read.reading = readEnvelope(body, read.reply);
        if (!json) {
            EXPECT_FALSE(read.reading.envelope) << body;
        }
    }
    EXPECT_GT(plainlyTaken, 1000u);
    EXPECT_GT(notJson, 10000u);
}

}  // namespace
}  // namespace commlayer
