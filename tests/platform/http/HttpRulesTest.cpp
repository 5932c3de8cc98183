#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/CurlGlobal.h"
#include "platform/http/HttpSettings.h"
#include "platform/http/RequestTarget.h"
#include "platform/http/SystemProxy.h"
#include "platform/http/TlsOptions.h"
#include "tests/support/LogCapture.h"

namespace {

using ombrex::http::kConnectTimeoutVariable;
using ombrex::http::kDefaultConnectTimeoutMs;
using ombrex::http::kDefaultTotalTimeoutMs;
using ombrex::http::kTotalTimeoutVariable;

TEST(TimeoutText, OnlyPlainPositiveDecimalsWithinRangeAreAccepted) {
    // Leading zeros are allowed and stay decimal, so "007" is 7, but "000" is still zero and
    // refused. The upper limit is 2147483647: one more is refused, and so is a number of 23
    // digits, which would not fit a long at all.
    const struct {
        const char* text;
        std::optional<long> expected;
    } cases[] = {
        {"1", 1},
        {"300", 300},
        {"007", 7},
        {"2147483647", 2147483647L},
        {"2147483648", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5ms", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ombrex::http::parseTimeoutMs(c.text), c.expected) << '"' << c.text << '"';
    }
    // A null text, which getenv gives for a variable that is not set, counts as no value.
    EXPECT_EQ(ombrex::http::parseTimeoutMs(nullptr), std::nullopt);
}

TEST(HttpSettings, ComeFromTheEnvironmentAndFallBackWithOneLogLinePerBadValue) {
    const struct {
        std::map<std::string, std::string> environment;
        long connect;
        long total;
        std::vector<std::string> namedInLog;
    } cases[] = {
        {{}, kDefaultConnectTimeoutMs, kDefaultTotalTimeoutMs, {}},
        {{{kConnectTimeoutVariable, "250"}, {kTotalTimeoutVariable, "900"}}, 250, 900, {}},
        {{{kConnectTimeoutVariable, ""}, {kTotalTimeoutVariable, ""}},
         kDefaultConnectTimeoutMs,
         kDefaultTotalTimeoutMs,
         {}},
        {{{kConnectTimeoutVariable, "soon"}, {kTotalTimeoutVariable, "900"}},
         kDefaultConnectTimeoutMs,
         900,
         {kConnectTimeoutVariable}},
        {{{kConnectTimeoutVariable, "250"}, {kTotalTimeoutVariable, "-1"}},
         250,
         kDefaultTotalTimeoutMs,
         {kTotalTimeoutVariable}},
        {{{kConnectTimeoutVariable, "0"}, {kTotalTimeoutVariable, "4294967296"}},
         kDefaultConnectTimeoutMs,
         kDefaultTotalTimeoutMs,
         {kConnectTimeoutVariable, kTotalTimeoutVariable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.namedInLog.size());
        ombrex::test::LogCapture capture;
        const ombrex::http::Settings settings =
            ombrex::http::loadSettings([&](const char* name) -> const char* {
                const auto found = c.environment.find(name);
                return found == c.environment.end() ? nullptr : found->second.c_str();
            });
        EXPECT_EQ(settings.connectTimeoutMs, c.connect);
        EXPECT_EQ(settings.totalTimeoutMs, c.total);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), c.namedInLog.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, "WARN");
            EXPECT_NE(lines[i].message.find(c.namedInLog[i]), std::string::npos)
                << lines[i].message;
            EXPECT_NE(lines[i].message.find(c.environment.at(c.namedInLog[i])), std::string::npos)
                << lines[i].message;
        }
    }
}

TEST(RequestTarget, EncodesBlanksAndHighBytesOnly) {
    // A percent sign is left alone, so an address that is already encoded is not encoded twice.
    // Control characters, 0x7F and reserved signs also pass unchanged; a two-byte UTF-8 letter
    // becomes two groups, C3 BC giving %C3%BC.
    const struct {
        std::string address;
        std::string expected;
    } cases[] = {
        {"http://127.0.0.1:1/statistics.do?a=1&b=2", "http://127.0.0.1:1/statistics.do?a=1&b=2"},
        {"a b", "a%20b"},
        {"  ", "%20%20"},
        {"city=Z\xC3\xBCrich", "city=Z%C3%BCrich"},
        {"\x80\xFF", "%80%FF"},
        {"\x7F~", "\x7F~"},
        {"already%20encoded%C3%BC", "already%20encoded%C3%BC"},
        {"+&=?#/:;,'!*()[]@$", "+&=?#/:;,'!*()[]@$"},
        {"tab\there\r\n", "tab\there\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ombrex::http::encodeRequestTarget(c.address), c.expected) << c.address;
    }
}

// The request target by its definition, one byte at a time.
std::string targetByDefinition(const std::string& address) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : address) {
        // Where char is signed, a high byte is negative: without the cast it would miss the test
        // against 0x80 and give a wrong index into kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || byte >= 0x80) {
            out += '%';
            // The high half comes first: 0xC3 gives 'C' from 12, then '3' from 3.
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// The encoder checks sixteen or eight bytes at a time: every length around its blocks, a
// blank, a high byte or a neighbour of them (0x1F, 0x21, 0x7F, 0xA0, 0x00) at every place,
// then random addresses over every byte value.
TEST(RequestTarget, BlockwiseEncoderMatchesTheDefinition) {
    std::vector<std::string> addresses;
    for (size_t length = 0; length <= 42; ++length) {
        const std::string clean =
            std::string("http://h/statistics.do?a=1&b=22&c=333&d=4").substr(0, length);
        addresses.push_back(clean);
        for (size_t at = 0; at < length; ++at) {
            for (const char c : {' ', '\x80', '\xFF', '\x1F', '!', '\x7F', '\xA0', '\0'}) {
                std::string address = clean;
                address[at] = c;
                addresses.push_back(address);
            }
        }
        // Addresses in which every byte is encoded grow to three times their length, the most the
        // output can need.
        addresses.push_back(std::string(length, ' '));
        addresses.push_back(std::string(length, '\xC3'));
    }
    std::mt19937 random(1224);
    std::uniform_int_distribution<size_t> lengthOf(0, 70);
    std::uniform_int_distribution<int> byteOf(0, 255);
    // The literal is split because a hex escape takes all hex digits that follow: joined, "\xFFa0"
    // would be read as one oversized escape.
    const std::string frequent =
        "  !\x1F\x7F\xA0\x80\xFF"
        "a0";
    for (int i = 0; i < 20000; ++i) {
        std::string address(lengthOf(random), '\0');
        // About half of the bytes come from the short list of telling ones, so blocks with several
        // of them are common; the other half are spread over all values.
        for (char& c : address)
            c = byteOf(random) < 128
                    ? frequent[static_cast<size_t>(byteOf(random)) % frequent.size()]
                    : static_cast<char>(byteOf(random));
        addresses.push_back(address);
    }
    size_t mismatches = 0;
    for (const std::string& address : addresses) {
        const std::string expected = targetByDefinition(address);
        const size_t changed = ombrex::http::targetEncodingCount(address);
        const std::string target = ombrex::http::encodeRequestTarget(address);
        // Written into room for the worst case (3 bytes a byte), followed by guard bytes that
        // must stay untouched.
        std::vector<char> room(3 * address.size() + 16, '\x5A');
        // The returned pointer is one past the last byte written, and the text is built from that
        // length without relying on a terminator.
        const char* const end = ombrex::http::writeRequestTarget(room.data(), address);
        const std::string written(room.data(), static_cast<size_t>(end - room.data()));
        const bool guarded =
            std::all_of(room.begin() + static_cast<std::ptrdiff_t>(3 * address.size()), room.end(),
                        [](char c) { return c == '\x5A'; });
        // Each encoded byte adds two characters, so the count must be half the growth: "a b"
        // becomes "a%20b", from 3 to 5, which is one change. Every mismatch is counted but only
        // the first five are printed, to keep the output readable if the encoder breaks broadly.
        if ((target != expected || written != expected || !guarded ||
             changed != (expected.size() - address.size()) / 2) &&
            ++mismatches <= 5)
            ADD_FAILURE() << ::testing::PrintToString(address) << " gives "
                          << ::testing::PrintToString(target) << " (" << changed
                          << " changed), not " << ::testing::PrintToString(expected);
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(RequestTarget, OnlyHttpAndHttpsSchemesInAnyCaseAreSent) {
    const struct {
        const char* address;
        bool sent;
    } cases[] = {
        {"http://127.0.0.1/statistics.do?", true},
        {"https://127.0.0.1/statistics.do?", true},
        {"HTTP://127.0.0.1/", true},
        {"hTtPs://127.0.0.1/", true},
        {"http://", true},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/hostname", false},
        {"httpx://127.0.0.1/", false},
        {"http:/127.0.0.1/", false},
        {"http:127.0.0.1/", false},
        {" http://127.0.0.1/", false},
        {"127.0.0.1:80/statistics.do?", false},
        {"/statistics.do?systemName=x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ombrex::http::hasHttpScheme(c.address), c.sent) << c.address;
    }
}

TEST(CurlGlobal, CountsItsUsersAndIgnoresExtraReleases) {
    using ombrex::http::CurlGlobal;
    // Nothing in this test program uses the transport, which would hold a user of its own.
    ASSERT_EQ(CurlGlobal::users(), 0);
    // A release without a user must leave the count at zero.
    CurlGlobal::release();
    EXPECT_EQ(CurlGlobal::users(), 0);

    ASSERT_TRUE(CurlGlobal::acquire());
    ASSERT_TRUE(CurlGlobal::acquire());
    EXPECT_EQ(CurlGlobal::users(), 2);
    CurlGlobal::release();
    EXPECT_EQ(CurlGlobal::users(), 1);
    CurlGlobal::release();
    // One release more than was acquired. If it took the count to -1, the next acquire would bring
    // it to 0 instead of 1.
    CurlGlobal::release();
    EXPECT_EQ(CurlGlobal::users(), 0);

    // Initialising again after a full cleanup works.
    ASSERT_TRUE(CurlGlobal::acquire());
    EXPECT_EQ(CurlGlobal::users(), 1);
    // Gives the last user back, so the count is zero again if the test is repeated in the same
    // process.
    CurlGlobal::release();
}

}  // namespace

// The revocation rule reaches libcurl's CURLOPT_SSL_OPTIONS for every value of its variable,
// and libcurl of this build takes both values.
TEST(TlsOptions, RevocationRuleReachesLibcurlsSslOptions) {
    using ombrex::http::kRevocationVariable;
    static std::vector<std::pair<CURLoption, long>> set;
    const auto record = [](CURL*, CURLoption option, long value) {
        set.emplace_back(option, value);
        return CURLE_OK;
    };
    const struct {
        const char* value;  // null: unset
        long options;
        bool logged;
    } cases[] = {
        {nullptr, CURLSSLOPT_REVOKE_BEST_EFFORT, false},
        {"", CURLSSLOPT_REVOKE_BEST_EFFORT, false},
        {"best-effort", CURLSSLOPT_REVOKE_BEST_EFFORT, false},
        {"strict", 0, false},
        {"Strict", CURLSSLOPT_REVOKE_BEST_EFFORT, true},
        {"off", CURLSSLOPT_REVOKE_BEST_EFFORT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        ombrex::test::LogCapture capture;
        set.clear();
        const auto lookup = [&](const char* name) -> const char* {
            return std::string(name) == kRevocationVariable ? c.value : nullptr;
        };
        EXPECT_TRUE(ombrex::http::applyTlsOptions(nullptr, lookup, record));
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0].first, CURLOPT_SSL_OPTIONS);
        EXPECT_EQ(set[0].second, c.options);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_NE(lines[0].message.find(kRevocationVariable), std::string::npos);
        }
    }
    ASSERT_TRUE(ombrex::http::CurlGlobal::acquire());
    CURL* const curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    for (const char* value : {"best-effort", "strict"}) {
        EXPECT_TRUE(ombrex::http::applyTlsOptions(curl, [&](const char*) { return value; }))
            << value;
    }
    curl_easy_cleanup(curl);
    ombrex::http::CurlGlobal::release();
}

// Windows' static proxy settings in libcurl's terms: the proxy of each scheme, and the bypass
// list as libcurl's no-proxy list, with what it cannot say left out.
TEST(SystemProxy, SettingsBecomeLibcurlsProxyAndNoProxyList) {
    const struct {
        const char* proxy;
        const char* bypass;
        const char* http;
        const char* https;
        const char* noProxy;
        std::vector<std::string> dropped;
    } cases[] = {
        {"192.0.2.10:3128", "", "192.0.2.10:3128", "192.0.2.10:3128", "", {}},
        {"http=192.0.2.10:80;https=192.0.2.11:443;ftp=192.0.2.12:21",
         "",
         "192.0.2.10:80",
         "192.0.2.11:443",
         "",
         {}},
        {"https=192.0.2.11:443", "", "", "192.0.2.11:443", "", {}},
        {"socks=192.0.2.13:1080 192.0.2.10:8080", "", "192.0.2.10:8080", "192.0.2.10:8080", "", {}},
        {"proxy.example:8080",
         "*.example.com;intranet.example.org; 198.51.100.7",
         "proxy.example:8080",
         "proxy.example:8080",
         ".example.com,intranet.example.org,198.51.100.7",
         {}},
        {"proxy.example:8080",
         "<local>;192.0.2.*;10.*;203.0.113.5*;*example*;*",
         "proxy.example:8080",
         "proxy.example:8080",
         "192.0.2.0/24,10.0.0.0/8,*",
         {"<local>", "203.0.113.5*", "*example*"}},
        {"proxy.example:8080",
         "300.1.*,1.2.3.4.*",
         "proxy.example:8080",
         "proxy.example:8080",
         "",
         {"300.1.*", "1.2.3.4.*"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.proxy) + " / " + c.bypass);
        std::vector<std::string> dropped;
        const ombrex::http::ProxySettings settings =
            ombrex::http::translateSystemProxy(c.proxy, c.bypass, dropped);
        EXPECT_EQ(settings.http, c.http);
        EXPECT_EQ(settings.https, c.https);
        EXPECT_EQ(settings.noProxy, c.noProxy);
        EXPECT_EQ(dropped, c.dropped);
    }
}
