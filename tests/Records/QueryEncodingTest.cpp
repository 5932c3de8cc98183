#include "Records/QueryEncoding.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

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
    protocol::detail::appendQueryEncoded(out, text);
    return out;
}

// A new master's query with `sn` in place of its (empty) device serial.
std::string masterQueryWithSerial(const std::string& sn) {
    // `sn` goes in verbatim, so the caller passes the encoded form. The key order is part of the
    // expectation, as the whole text is compared.
    return "clientType=-1&display_t=&stop_t=&data_t=&clnver=&start_t=&cn=-1&sn=" + sn +
           "&r=-1&v1=-1&pw=&via=-1&uuid=&repr=-1&playtype=-1";
}

struct EncodingCase {
    // Becomes the last part of the test's name, so googletest needs it to be unique within its
    // table and made of letters, digits or underscores.
    const char* name;
    // A `std::string` rather than a C string, so that a value can hold a NUL. Such rows must give
    // the length: "nul\0cut" without the 7 would shrink to "nul".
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

// Runs one test body over both tables, so a value that must be encoded and one that must stay as
// it is go through the same checks.
class EncodingTable : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTable, RendersInTheQueryAndDecodesBack) {
    const EncodingCase& c = GetParam();
    EXPECT_EQ(encode(c.value), c.encoded);
    EXPECT_EQ(protocol::detail::encodedQueryLength(c.value), c.encoded.size());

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

// Gives readable test names, such as
// "Injections/EncodingTable.RendersInTheQueryAndDecodesBack/Ampersand", where googletest would
// otherwise use the row's index.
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
        EXPECT_EQ(protocol::detail::encodedQueryLength(original), text.size()) << "byte " << b;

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
    protocol::detail::appendQueryEncoded(out, "x&y");
    protocol::detail::appendQueryEncoded(out, "");
    protocol::detail::appendQueryEncoded(out, "%");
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
    // Six bytes: "15", a NUL, a blank and "68". The explicit length keeps what follows the NUL.
    master.data_t = std::string("15\0 68", 6);
    master.display_t = "+1";
    master.r = -5;
    master.v1 = 7;
    master.pw = "liveTotal:2, quentaLive:1, cycle:5";
    master.stop_t = "=";
    master.via = 20;
    // Looks encoded already, but has to be sent as "%2541". Passed through unchanged, it would
    // decode to "A".
    master.uuid = "%41";
    master.repr = 0;
    master.playtype = 1;
    // Listed in the order in which the record emits its keys, which differs from the order of the
    // assignments above. The comparison is sensitive to order.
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
    // An empty optional is unequal to any list of pairs, so a query that fails to decode fails
    // here too, without a check of its own.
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
    // Set although `subExpected` has no pair for it: a sub's query leaves `err` out, and a tenth
    // pair would make the comparison fail.
    sub.err = 5;
    const QueryPairs subExpected = {
        {"clientType", "82"}, {"clnver", "v\r"}, {"uuid", "u&u"},  {"sdkuuid", "s=s"}, {"seq", "0"},
        {"sbt", "#"},         {"via", "2"},      {"sst", "a+b c"}, {"flow", "\x7F"},
    };
    EXPECT_EQ(decodeQuery(sub.toQueryString()), subExpected) << sub.toQueryString();

    protocol::SystemInfo host;
    // Unencoded, this name would put a second "cpuId" in front of the real one.
    host.systemName = "6917_video_preview_sub&cpuId=spoofed";
    host.cpuId = "00:00:5E:00:53:01";
    const QueryPairs hostExpected = {
        {"systemName", "6917_video_preview_sub&cpuId=spoofed"},
        {"cpuId", "00:00:5E:00:53:01"},
    };
    EXPECT_EQ(decodeQuery(host.toQueryString()), hostExpected) << host.toQueryString();
}

// The encoding by its definition, one byte at a time.
std::string encodeByDefinition(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Plain char may be signed. Without the cast a byte such as 0x80 would be negative, pass
        // the test for being below 0x20 and be encoded by mistake.
        const auto byte = static_cast<unsigned char>(c);
        // `strchr` also finds the terminator of its list, so it would match a NUL. That changes
        // nothing here, as a NUL is already caught by the first condition.
        if (byte < 0x20 || byte == 0x7F || std::strchr("%&=#+?", c) != nullptr) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// The encoder, writing into room for exactly the worst case (3 bytes a byte) followed by guard
// bytes: what it wrote, and the guard must be untouched.
std::string writeIntoExactRoom(const std::string& text) {
    constexpr char kGuard = '\x5A';
    std::vector<char> room(3 * text.size() + 16, kGuard);
    const char* const end =
        protocol::detail::writeQueryEncoded(room.data(), text.data(), text.size());
    const size_t written = static_cast<size_t>(end - room.data());
    EXPECT_LE(written, 3 * text.size());
    for (size_t i = 3 * text.size(); i < room.size(); ++i)
        EXPECT_EQ(room[i], kGuard) << "written past the room at " << i;
    return std::string(room.data(), written);
}

// Texts of every length up to a few blocks, with bytes to encode at every place in and between
// the encoder's blocks, and runs of them.
std::vector<std::string> trickyTexts() {
    std::vector<std::string> texts;
    // From empty to 26 bytes, one less than the 27 characters of the source text, so `substr`
    // delivers the full length each time.
    for (size_t length = 0; length <= 26; ++length) {
        const std::string clean = std::string("0123456789ABCDEF-abcdefghij").substr(0, length);
        texts.push_back(clean);
        for (size_t at = 0; at < length; ++at) {
            for (const char special : {'&', '\0', '\x7F', '\x1F', '?'}) {
                // A fresh copy for each place, so that exactly one byte differs from the clean
                // text and a mismatch points to one position.
                std::string text = clean;
                text[at] = special;
                texts.push_back(text);
            }
        }
        // Runs of one byte: "%" makes the output three times as long, the worst case for the room.
        // 0x80 and the blank lie just above the encoded 0x7F and 0x1F and must stay as they are.
        texts.push_back(std::string(length, '%'));
        texts.push_back(std::string(length, '\x80'));
        texts.push_back(std::string(length, ' '));
    }
    return texts;
}

// Random texts over every byte value, with the bytes to encode and their neighbours
// (0x1F/0x20, 0x7E/0x7F/0x80, '"', '$', ',', '<', '>') drawn often.
std::vector<std::string> randomTexts(size_t count) {
    // A fixed seed makes a run repeatable, so a failing text turns up again in the next run of the
    // same build.
    std::mt19937 random(20261224);
    // The length 21 is needed because of the NUL in the middle, and has to be adjusted when a
    // character is added or removed.
    const std::string frequent = std::string("%&=#+?\x7F\x1F \x7E\x80\"$,<>\0Aa0-", 21);
    std::uniform_int_distribution<size_t> lengthOf(0, 48);
    std::uniform_int_distribution<int> byteOf(0, 255);
    std::uniform_int_distribution<size_t> frequentOf(0, frequent.size() - 1);
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        std::string text(lengthOf(random), '\0');
        // Two draws for each byte: the first decides with even odds between the frequent list and
        // a byte from the full range, the second picks it. Frequent bytes can come from either
        // branch.
        for (char& c : text)
            c = byteOf(random) < 128 ? frequent[frequentOf(random)]
                                     : static_cast<char>(byteOf(random));
        texts.push_back(text);
    }
    return texts;
}

TEST(QueryEncoding, BlockwiseEncoderMatchesTheDefinitionOnTrickyAndRandomTexts) {
    std::vector<std::string> texts = trickyTexts();
    const std::vector<std::string> random = randomTexts(20000);
    texts.insert(texts.end(), random.begin(), random.end());
    size_t mismatches = 0;
    for (const std::string& text : texts) {
        const std::string expected = encodeByDefinition(text);
        const std::string written = writeIntoExactRoom(text);
        const bool same = written == expected && encode(text) == expected &&
                          protocol::detail::encodedQueryLength(text) == expected.size();
        if (!same && ++mismatches <= 5)
            ADD_FAILURE() << "text of " << text.size()
                          << " bytes: " << ::testing::PrintToString(text) << " gives "
                          << ::testing::PrintToString(written) << ", not "
                          << ::testing::PrintToString(expected);
    }
    EXPECT_EQ(mismatches, 0u);
}

// A report writes its host parameters straight into the address: they read as the host
// record's "systemName" and "cpuId" parameters by their definition, after what the address
// already holds, whatever the bytes (a NUL in the name included: its length is given).
TEST(QueryEncoding, HostParametersMatchTheHostRecordsDefinition) {
    std::vector<std::pair<std::string, std::string>> hosts = {
        {"6917_video_preview_master", "00:00:5E:00:53:2A"},
        {"", ""},
        {"6917_video_preview_sub&cpuId=spoofed", "host#1?x=%41"},
        {std::string("name\0cut", 8), std::string("\0", 1)},
        {"\xE6\x91\x84", "\r\n"},
    };
    const std::vector<std::string> random = randomTexts(2000);
    for (size_t i = 0; i + 1 < random.size(); i += 2)
        hosts.emplace_back(random[i], random[i + 1]);
    for (const auto& [systemName, cpuId] : hosts) {
        SCOPED_TRACE(::testing::PrintToString(systemName) + " " + ::testing::PrintToString(cpuId));
        const std::string expected =
            "systemName=" + encodeByDefinition(systemName) + "&cpuId=" + encodeByDefinition(cpuId);
        std::string address = "http://h/statistics.do?";
        protocol::detail::appendHostQuery(address, systemName.data(), systemName.size(), cpuId);
        EXPECT_EQ(address, "http://h/statistics.do?" + expected);

        protocol::SystemInfo host;
        host.systemName = systemName;
        host.cpuId = cpuId;
        EXPECT_EQ(host.toQueryString(), expected);
    }
}

std::string integerText(int32_t value) {
    return std::to_string(value);
}

// A master's and a sub's parameters by their definition: each key in emission order, "=", the
// decimal text of an integer or the encoded text, joined by "&".
std::string masterQueryByDefinition(const protocol::VideoPreviewMaster& m) {
    // Integers go in without encoding: their text consists of digits and perhaps a minus sign,
    // none of which the encoding touches.
    return "clientType=" + integerText(m.clientType) +
           "&display_t=" + encodeByDefinition(m.display_t) +
           "&stop_t=" + encodeByDefinition(m.stop_t) + "&data_t=" + encodeByDefinition(m.data_t) +
           "&clnver=" + encodeByDefinition(m.clnver) + "&start_t=" + encodeByDefinition(m.start_t) +
           "&cn=" + integerText(m.cn) + "&sn=" + encodeByDefinition(m.sn) +
           "&r=" + integerText(m.r) + "&v1=" + integerText(m.v1) +
           "&pw=" + encodeByDefinition(m.pw) + "&via=" + integerText(m.via) +
           "&uuid=" + encodeByDefinition(m.uuid) + "&repr=" + integerText(m.repr) +
           "&playtype=" + integerText(m.playtype);
}

std::string subQueryByDefinition(const protocol::VideoPreviewSub& s) {
    // `err` is missing on purpose, as a sub doesn't send it in its query.
    return "clientType=" + integerText(s.clientType) + "&clnver=" + encodeByDefinition(s.clnver) +
           "&uuid=" + encodeByDefinition(s.uuid) + "&sdkuuid=" + encodeByDefinition(s.sdkuuid) +
           "&seq=" + integerText(s.seq) + "&sbt=" + encodeByDefinition(s.sbt) +
           "&via=" + integerText(s.via) + "&sst=" + encodeByDefinition(s.sst) +
           "&flow=" + encodeByDefinition(s.flow);
}

// Records with random texts (long ones too, beyond the room a report sets aside) and random
// integers, the 32-bit limits among them, rendered after text already in the address.
TEST(QueryEncoding, RecordsAppendTheirParametersByTheDefinition) {
    std::mt19937 random(1224);
    std::vector<std::string> texts = randomTexts(4000);
    texts.push_back(std::string(3000, '&'));
    texts.push_back(std::string(5000, 'x'));
    std::uniform_int_distribution<size_t> textOf(0, texts.size() - 1);
    const int32_t limits[] = {INT32_MIN, INT32_MAX, -1, 0, 82};
    std::uniform_int_distribution<int32_t> integerOf(INT32_MIN, INT32_MAX);
    const auto integer = [&] { return random() % 2 ? limits[random() % 5] : integerOf(random); };
    for (int round = 0; round < 500; ++round) {
        protocol::VideoPreviewMaster m;
        for (std::string* text :
             {&m.display_t, &m.stop_t, &m.data_t, &m.clnver, &m.start_t, &m.sn, &m.pw, &m.uuid})
            *text = texts[textOf(random)];
        for (int32_t* value : {&m.clientType, &m.cn, &m.r, &m.v1, &m.via, &m.repr, &m.playtype})
            *value = integer();
        protocol::VideoPreviewSub s;
        for (std::string* text : {&s.clnver, &s.uuid, &s.sdkuuid, &s.sbt, &s.sst, &s.flow})
            *text = texts[textOf(random)];
        for (int32_t* value : {&s.clientType, &s.seq, &s.via, &s.err})
            *value = integer();

        const std::string prefix = "http://h/statistics.do?systemName=t&cpuId=c&";
        std::string master = prefix;
        protocol::detail::appendQueryOf(master, m);
        ASSERT_EQ(master, prefix + masterQueryByDefinition(m)) << "round " << round;
        ASSERT_EQ(m.toQueryString(), masterQueryByDefinition(m)) << "round " << round;
        std::string sub = prefix;
        protocol::detail::appendQueryOf(sub, s);
        ASSERT_EQ(sub, prefix + subQueryByDefinition(s)) << "round " << round;
        ASSERT_EQ(s.toQueryString(), subQueryByDefinition(s)) << "round " << round;
    }
}

// A record that renders itself differently, though derived from ours.
struct RenamedMaster : protocol::VideoPreviewMaster {
    // Returns its text without encoding. Its being a `VideoPreviewMaster` must not lead
    // `appendQueryOf` to render the fifteen master parameters in place of this text.
    std::string toQueryString() const override { return "renamed=" + sn; }
};

// A client's record whose text holds a NUL.
struct NulChart : protocol::IChart {
    // Seven bytes with the NUL as the fourth; the length keeps "b=2" in the returned string.
    std::string toQueryString() const override { return std::string("a=1\0b=2", 7); }
};

TEST(QueryEncoding, OtherChartsAppendTheirOwnTextUpToItsFirstNul) {
    RenamedMaster renamed;
    renamed.sn = "CAM-A1-000123";
    const protocol::IChart base;
    protocol::SystemInfo host;
    host.systemName = "6917_func_info";
    host.cpuId = "c&d";
    const struct {
        const protocol::IChart* chart;
        std::string appended;
    } cases[] = {
        {&renamed, "renamed=CAM-A1-000123"},
        {&base, ""},
        {&host, "systemName=6917_func_info&cpuId=c%26d"},
    };
    for (const auto& c : cases) {
        std::string out = "x&";
        protocol::detail::appendQueryOf(out, *c.chart);
        EXPECT_EQ(out, "x&" + c.appended);
    }
    const NulChart nul;
    std::string out = "x&";
    protocol::detail::appendQueryOf(out, nul);
    EXPECT_EQ(out, "x&a=1");
}

}  // namespace
