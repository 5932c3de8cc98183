// The standard proxy variables, which the transport reads itself (at most once a second per
// handle) and gives libcurl as options: each request must take the proxy libcurl would have
// taken from the environment for it.

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/Transport.h"
#include "tests/support/Environment.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TestTimeouts.h"

namespace {

using ombrex::test::setEnvironment;
using ombrex::test::unsetEnvironment;

// Past the time a handle keeps its reading of the variables.
void letReadingsExpire() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

enum class Via { Proxy, Direct };

struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;  // "PROXY": the proxy's address
    bool https;
    Via via;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ProxyVariables : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(proxy_.start());
        ASSERT_TRUE(service_.start());
        ombrex::test::unsetProxyVariables();
        // A handle an earlier case left behind still holds that case's reading.
        letReadingsExpire();
    }
    void TearDown() override {
        ombrex::test::unsetProxyVariables();
        proxy_.stop();
        service_.stop();
    }

    ombrex::http::Response get(bool https) const {
        const std::string address = std::string(https ? "https" : "http") +
                                    "://127.0.0.1:" + std::to_string(service_.port()) +
                                    "/statistics.do?systemName=x";
        ombrex::http::Request request;
        request.address = address;
        return ombrex::http::perform(request);
    }

    ombrex::test::RequestHeadServer proxy_;
    ombrex::test::RequestHeadServer service_;
};

TEST_P(ProxyVariables, TakeTheProxyLibcurlWouldTake) {
    const Case& c = GetParam();
    for (const auto& [name, value] : c.variables)
        setEnvironment(name, std::string(value) == "PROXY" ? proxy_.baseUrl() : value);
    get(c.https);
    // Whichever of the two was not asked has had its chance once the other has its line.
    const std::vector<std::string> atProxy =
        c.via == Via::Proxy ? proxy_.linesOnceThereAre(1) : proxy_.lines();
    const std::vector<std::string> atService =
        c.via == Via::Direct ? service_.linesOnceThereAre(1) : service_.lines();
    if (c.via == Via::Proxy) {
        ASSERT_EQ(atProxy.size(), 1u);
        const std::string expected =
            c.https ? "CONNECT 127.0.0.1:" + std::to_string(service_.port()) + " HTTP/1.1"
                    : "GET http://127.0.0.1:" + std::to_string(service_.port()) +
                          "/statistics.do?systemName=x HTTP/1.1";
        EXPECT_EQ(atProxy.front(), expected);
        EXPECT_TRUE(atService.empty());
    } else {
        EXPECT_TRUE(atProxy.empty()) << atProxy.front();
        EXPECT_EQ(atService.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ProxyVariables,
    ::testing::Values(
        Case{"None", {}, false, Via::Direct},
        Case{"HttpProxy", {{"http_proxy", "PROXY"}}, false, Via::Proxy},
        // libcurl leaves the capitalised one alone: a CGI program's caller can set it.
        Case{"CapitalHttpProxyIsIgnored", {{"HTTP_PROXY", "PROXY"}}, false, Via::Direct},
        Case{"AllProxy", {{"all_proxy", "PROXY"}}, false, Via::Proxy},
        Case{"CapitalAllProxy", {{"ALL_PROXY", "PROXY"}}, false, Via::Proxy},
        Case{"EmptyHttpProxyFallsBackToAllProxy",
             {{"http_proxy", ""}, {"all_proxy", "PROXY"}},
             false,
             Via::Proxy},
        Case{"NoProxy", {{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.1"}}, false, Via::Direct},
        Case{"CapitalNoProxy",
             {{"http_proxy", "PROXY"}, {"NO_PROXY", "127.0.0.1"}},
             false,
             Via::Direct},
        Case{"NoProxyForOtherHosts",
             {{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.2,localhost"}},
             false,
             Via::Proxy},
        Case{"HttpsProxy", {{"https_proxy", "PROXY"}}, true, Via::Proxy},
        Case{"CapitalHttpsProxy", {{"HTTPS_PROXY", "PROXY"}}, true, Via::Proxy},
        Case{"HttpProxyIsNotForHttps", {{"http_proxy", "PROXY"}}, true, Via::Direct},
        Case{"HttpsProxyIsNotForHttp", {{"https_proxy", "PROXY"}}, false, Via::Direct},
        Case{"AllProxyForHttps", {{"all_proxy", "PROXY"}}, true, Via::Proxy}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A changed variable applies to the next request once the handle's reading has expired, and an
// http request between two https ones on the same handle takes its own proxy.
TEST_F(ProxyVariables, ChangesApplyOnceTheReadingExpires) {
    ASSERT_TRUE(get(false).status == 200);
    ASSERT_EQ(service_.lines().size(), 1u);

    setEnvironment("http_proxy", proxy_.baseUrl());
    letReadingsExpire();
    get(false);
    EXPECT_EQ(proxy_.lines().size(), 1u);

    setEnvironment("https_proxy", proxy_.baseUrl());
    unsetEnvironment("http_proxy");
    letReadingsExpire();
    get(true);
    get(false);
    get(true);
    const std::vector<std::string> atProxy = proxy_.linesOnceThereAre(3);
    ASSERT_EQ(atProxy.size(), 3u);
    EXPECT_EQ(atProxy[1].rfind("CONNECT ", 0), 0u) << atProxy[1];
    EXPECT_EQ(atProxy[2].rfind("CONNECT ", 0), 0u) << atProxy[2];
    EXPECT_EQ(service_.linesOnceThereAre(2).size(), 2u)
        << "the http request goes straight to the service";
}

}  // namespace
