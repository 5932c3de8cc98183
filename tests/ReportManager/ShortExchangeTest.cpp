// CReportManager::shortExchange over the network utility library's real HTTP client, against
// the loopback test service's echo endpoint: the result, the response text and the log lines.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/ReportManager/ReportManager.h>

#include "ReportManager/ReportManagerPeer.h"
#include "platform/netutils/HttpClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/StatisticsService.h"

namespace ombrex {
namespace test {
namespace {

enum class Target { Echo, Refused, NoClient };

struct ExchangeCase {
    const char* name;
    Target target;
    std::string query;  // of the echo endpoint
    bool result;
    std::string response;  // strResponse afterwards; it starts as "earlier"
    // The lines after "shortExchange strUrl: URL. method: 0", as LEVEL|message; "URL" stands for
    // the address.
    std::vector<std::string> lines;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

const ExchangeCase kCases[] = {
    {"Status200WithoutText",
     Target::Echo,
     "?body=",
     true,
     "earlier",
     {"INFO|NET_HTTPCLIENT_ShortLinkExchange succeed."}},
    {"Status200WithText",
     Target::Echo,
     "?body=hello",
     true,
     "hello",
     {"INFO|NET_HTTPCLIENT_ShortLinkExchange succeed.",
      "INFO|NET_HTTPCLIENT_ShortLinkExchange succeed. info: hello"}},
    {"OtherStatus",
     Target::Echo,
     "?status=404&body=missing",
     false,
     "earlier",
     {"ERROR|NET_HTTPCLIENT_ShortLinkExchange failed. url: URL. error: 404"}},
    {"NoAnswer",
     Target::Refused,
     "",
     false,
     "earlier",
     {"ERROR|NET_HTTPCLIENT_ShortLinkExchange failed. url: URL"}},
    {"NoClient",
     Target::NoClient,
     "?body=never",
     false,
     "earlier",
     {"ERROR|NET_HTTPCLIENT_Create failed."}},
};

class ShortExchangeTest : public ::testing::TestWithParam<ExchangeCase> {
  protected:
    void SetUp() override {
        ReportManagerPeer::manager();  // its own log line comes before the capture
        ASSERT_TRUE(collector_.start("127.0.0.1", 0));
    }
    void TearDown() override {
        for (const int handle : taken_)
            NET_HTTPCLIENT_Destroy(handle);
        collector_.stop();
    }

    // Takes every client handle there is, so that the next one cannot be created.
    void takeEveryClient() {
        for (int handle = NET_HTTPCLIENT_Create(); handle != -1; handle = NET_HTTPCLIENT_Create())
            taken_.push_back(handle);
    }

    test::StatisticsService collector_;
    RefusedPort refused_;
    std::vector<int> taken_;
};

TEST_P(ShortExchangeTest, ResultResponseAndLogLines) {
    const ExchangeCase& c = GetParam();
    const std::string url =
        (c.target == Target::Refused ? refused_.baseUrl() : collector_.baseUrl()) + "/echo" +
        c.query;
    if (c.target == Target::NoClient)
        takeEveryClient();

    std::string response = "earlier";
    LogCapture capture;
    EXPECT_EQ(ReportManagerPeer::shortExchange(response, url, HTTP_GET), c.result);
    EXPECT_EQ(response, c.response);

    std::vector<std::string> expected = {"INFO|shortExchange strUrl: " + url + ". method: 0"};
    for (std::string line : c.lines) {
        const size_t at = line.find("URL");
        if (at != std::string::npos)
            line.replace(at, 3, url);
        expected.push_back(line);
    }
    std::vector<std::string> logged;
    for (const LogLine& line : capture.lines())
        logged.push_back(line.level + "|" + line.message);
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(collector_.requests().size(), c.target == Target::Echo ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ShortExchangeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExchangeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace ombrex
