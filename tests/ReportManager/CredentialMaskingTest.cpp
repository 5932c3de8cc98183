// Base addresses holding credentials, over the real communication layer and HTTP client against
// a loopback statistics service of the tests': every line a report, a direct report and a short
// exchange write shows the user information as "***" and holds no user, token or password text, in
// any of the forms it takes in the address; the request itself still goes out with the base as
// given.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/ReportManager/ReportManager.h>

#include "ReportManager/ReportManagerPeer.h"
#include "platform/commlayer/ConnectionBackoff.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StatisticsService.h"

namespace ombrex {
namespace test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct CredentialCase {
    const char* name;
    std::string base;   // "PORT" stands for the service's port
    std::string shown;  // the base as the lines show it
    // Each text that must not appear in any line; the first two are the user's (or token's)
    // and the password's as the client's own values carry them into the report.
    std::vector<std::string> secrets;
    bool sent;  // the service receives the requests
};

void PrintTo(const CredentialCase& c, std::ostream* os) {
    *os << c.name;
}

const CredentialCase kCases[] = {
    {"Token",
     "http://TOK3N-9f2c@127.0.0.1:PORT",
     "http://***@127.0.0.1:PORT",
     {"TOK3N-9f2c"},
     true},
    {"UserAndPassword",
     "http://operator7:s3cret-81@127.0.0.1:PORT",
     "http://***@127.0.0.1:PORT",
     {"operator7", "s3cret-81"},
     true},
    {"LeadingBlank",
     " http://operator7:s3cret-81@127.0.0.1:PORT",
     " http://***@127.0.0.1:PORT",
     {"operator7", "s3cret-81"},
     false},
    {"TokenAgainInThePath",
     "http://TOK3N-9f2c@127.0.0.1:PORT/TOK3N-9f2c",
     "http://***@127.0.0.1:PORT/***",
     {"TOK3N-9f2c"},
     true},
    {"PasswordAgainInThePath",
     "http://operator7:s3cret-81@127.0.0.1:PORT/dc/s3cret-81",
     "http://***@127.0.0.1:PORT/dc/***",
     {"operator7", "s3cret-81"},
     true},
    // The values carry the decoded texts; the password's '+' is "%2B" there.
    {"PercentEncoded",
     "http://op%40site:p%3Aw%2Brd@127.0.0.1:PORT",
     "http://***@127.0.0.1:PORT",
     {"op@site", "p:w+rd", "op%40site", "p%3Aw%2Brd", "p:w%2Brd"},
     true},
    {"SeveralAts",
     "http://operator7:s3c@ret@127.0.0.1:PORT",
     "http://***@127.0.0.1:PORT",
     {"operator7", "s3c@ret"},
     false},
    {"NoScheme", "TOK3N-9f2c@127.0.0.1:PORT", "***@127.0.0.1:PORT", {"TOK3N-9f2c"}, false},
    {"Ipv6Host", "http://TOK3N-9f2c@[::1]:PORT", "http://***@[::1]:PORT", {"TOK3N-9f2c"}, false},
};

std::string withPort(std::string text, int port) {
    const size_t at = text.find("PORT");
    if (at != std::string::npos)
        text.replace(at, 4, std::to_string(port));
    return text;
}

class CredentialMaskingTest : public ::testing::TestWithParam<CredentialCase> {
  protected:
    void SetUp() override {
        // A case that gets no answer holds back the rest of its own reports only.
        commlayer::reportBackoff().recordAnswer();
        ASSERT_TRUE(service_.start("127.0.0.1", 0));
        test::Faults faults;
        faults.status = 503;  // refused: each report writes its Warn line too
        service_.setFaults(faults);
    }

    void TearDown() override {
        service_.stop();
        commlayer::reportBackoff().recordAnswer();
        Base::CSingleton<CReportManager>::Instance().initManager("http://127.0.0.1:8080");
    }

    test::StatisticsService service_;
};

TEST_P(CredentialMaskingTest, NoLineHoldsTheCredentials) {
    const CredentialCase& c = GetParam();
    const std::string base = withPort(c.base, service_.port());
    const std::string shown = withPort(c.shown, service_.port());
    CReportManager& manager = Base::CSingleton<CReportManager>::Instance();

    LogCapture capture;
    manager.initManager(base + "/");  // a faulty base: its Warn line shows it
    manager.initManager(base);
    // The client's own values repeat the user's and the password's texts.
    auto master = std::make_shared<protocol::VideoPreviewMaster>();
    master->sn = c.secrets.front();
    master->uuid = c.secrets.back();
    master->pw = c.secrets.size() > 1 ? c.secrets[1] : c.secrets.front();
    manager.reportDCLog({master}, DCLogVideoPreviewMaster);
    EXPECT_FALSE(
        ReportManagerPeer::dcLogInfo(base + "/statistics.do?systemName=x&sn=" + c.secrets.front()));
    std::string response;
    EXPECT_FALSE(ReportManagerPeer::shortExchange(response, base + "/statistics.do?x=1", HTTP_GET));
    const std::vector<LogLine> lines = capture.lines();

    // initManager's warning, the report's three lines, the direct report's two, and the short
    // exchange's two: each shows the base masked.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_THAT(lines[0].message, StartsWith("base address " + shown + "/ is used as given"));
    EXPECT_THAT(lines[1].message, StartsWith("DCLog report info: " + shown + "/statistics.do?"));
    EXPECT_THAT(lines[2].message, StartsWith("dcLogInfo ret: "));
    EXPECT_THAT(lines[3].message, StartsWith("DCLog report not accepted: table "));
    EXPECT_THAT(lines[6].message,
                StartsWith("shortExchange strUrl: " + shown + "/statistics.do?x=1. "));
    for (const LogLine& line : lines) {
        EXPECT_THAT(line.message, HasSubstr(shown)) << line.level;
        for (const std::string& secret : c.secrets)
            EXPECT_THAT(line.message, Not(HasSubstr(secret))) << line.level;
    }
    // Only the lines mask: the requests go out with the base as given.
    EXPECT_EQ(service_.requests().size(), c.sent ? 3u : 0u);
    EXPECT_EQ(ReportManagerPeer::baseUrl(), base);
}

// A short exchange's answer that repeats the credentials: the line shows them masked, the
// caller gets the answer as it came.
TEST_F(CredentialMaskingTest, ShortExchangeAnswerRepeatingTheCredentialsIsMasked) {
    const std::string host = "127.0.0.1:" + std::to_string(service_.port());
    const std::string query = "/echo?body=s3cret-81%20for%20operator7";
    Base::CSingleton<CReportManager>::Instance();  // made first: its own line is no part of this
    LogCapture capture;
    std::string response;
    EXPECT_TRUE(ReportManagerPeer::shortExchange(
        response, "http://operator7:s3cret-81@" + host + query, HTTP_GET));
    EXPECT_EQ(response, "s3cret-81 for operator7");
    std::vector<std::string> messages;
    for (const LogLine& line : capture.lines())
        messages.push_back(line.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "shortExchange strUrl: http://***@" + host +
                                "/echo?body=***%20for%20***. method: 0",
                            "NET_HTTPCLIENT_ShortLinkExchange succeed.",
                            "NET_HTTPCLIENT_ShortLinkExchange succeed. info: *** for ***"}));
}

INSTANTIATE_TEST_SUITE_P(Bases, CredentialMaskingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CredentialCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace ombrex
