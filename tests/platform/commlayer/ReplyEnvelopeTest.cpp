/*
 * Holds two readers of a reply body against each other: readPlainEnvelope, which takes only a
 * narrow form straight from the text, and readEnvelopeTree, which reads what the first one
 * refuses. Whenever the text reader takes a body, both must give the same verdict, fields and
 * present keys. Fixed lists pin down which bodies are taken and which are refused, and random
 * edits search the ground between them. A refusal must leave the reply as it was.
 */
#include "platform/commlayer/ReplyEnvelope.h"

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
    // Mixes JSON punctuation, digits, letters of the key names in both cases, white space, a
    // control byte and a lone UTF-8 lead byte, so that edits hit numbers, names and string
    // contents alike.
    const std::string alphabet = "{}\":,.-+0123456789eEstaterulobfSTAX\\ \n\x01\xC3";
    // The fixed seed gives the same bodies on each run, so a failing one can be reproduced.
    std::mt19937 random(20261224);
    size_t taken = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string body = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 3);
        // The check for an empty body keeps random() % body.size() from dividing by zero after
        // erasures.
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
        taken += compare(body);
    }
    // A text reader that refused everything would pass the loop without one comparison; this
    // floor, 1000 of 40000 rounds, makes sure that the comparison really took place.
    EXPECT_GT(taken, 1000u) << "the edits should leave many bodies in the plain form";
}

}  // namespace
}  // namespace commlayer
