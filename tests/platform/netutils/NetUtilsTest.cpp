#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/CurlGlobal.h"
#include "platform/netutils/HttpClient.h"
#include "platform/netutils/NetUtils.h"
#include "tests/support/ServiceFaults.h"
#include "tests/support/StatisticsService.h"
#include "tests/support/TestTimeouts.h"

namespace {

using ombrex::test::Faults;
using ombrex::test::StatisticsService;
using Clock = std::chrono::steady_clock;

constexpr size_t kLimit = 1024 * 1024;

struct Exchanged {
    int result = -1;
    int32_t status = -1;
    const char* response = nullptr;
    Clock::duration took{};
};

Exchanged shortLink(int handle, const std::string& url, uint8_t method = NET_HTTP_METHOD_GET) {
    NET_HTTPCLIENT_SHORTLINK_PARAM param;
    std::memset(&param, 0, sizeof param);
    param.pUrl = url.c_str();
    param.dwUrlLen = static_cast<uint32_t>(url.size());
    param.byMethod = method;
    Exchanged out;
    const Clock::time_point start = Clock::now();
    out.result = NET_HTTPCLIENT_ShortLinkExchange(handle, &param);
    out.took = Clock::now() - start;
    out.status = param.iStatus;
    out.response = param.pResponse;
    return out;
}

// Runs first in its process under CTest: nothing has used the transport yet.
TEST(NetUtilsStart, KeepsLibcurlInitialisedAfterTheLastFini) {
    using ombrex::http::CurlGlobal;
    ASSERT_EQ(NET_UTILS_Init(), 1);
    EXPECT_EQ(NET_UTILS_Fini(), 1);
    EXPECT_GE(CurlGlobal::users(), 1) << "the transport holds a user of its own";
}

class NetUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(collector_.start("127.0.0.1", 0));
        handle_ = NET_HTTPCLIENT_Create();
        ASSERT_GE(handle_, 0);
    }

    void TearDown() override {
        NET_HTTPCLIENT_Destroy(handle_);
        collector_.stop();
    }

    std::string echo(const std::string& query = "") const {
        return collector_.baseUrl() + "/echo" + (query.empty() ? "" : "?" + query);
    }

    StatisticsService collector_;
    int handle_ = -1;
};

TEST_F(NetUtilsTest, EachMethodArrivesAsThatMethod) {
    const struct {
        uint8_t code;
        const char* name;
        const char* response;  // null: no text
    } cases[] = {
        {NET_HTTP_METHOD_GET, "GET", "GET"},     {NET_HTTP_METHOD_POST, "POST", "POST"},
        {NET_HTTP_METHOD_PUT, "PUT", "PUT"},     {NET_HTTP_METHOD_DELETE, "DELETE", "DELETE"},
        {NET_HTTP_METHOD_HEAD, "HEAD", nullptr}, {NET_HTTP_METHOD_GET, "GET", "GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collector_.clearRequests();
        const Exchanged done = shortLink(handle_, echo(), c.code);
        EXPECT_EQ(done.result, 1);
        EXPECT_EQ(done.status, 200);
        if (c.response == nullptr) {
            EXPECT_EQ(done.response, nullptr);
        } else {
            ASSERT_NE(done.response, nullptr);
            EXPECT_STREQ(done.response, c.response);
        }
        const auto received = collector_.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, c.name);
    }
}

TEST_F(NetUtilsTest, StatusAndTextOfTheAnswerComeBack) {
    const struct {
        std::string query;
        int32_t status;
        const char* response;
    } cases[] = {
        {"status=200&body=hello%20world", 200, "hello world"},
        {"status=200&body=", 200, nullptr},
        {"status=404&body=missing", 404, "missing"},
        {"status=500&body=", 500, nullptr},
        {"status=201", 201, "GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Exchanged done = shortLink(handle_, echo(c.query));
        EXPECT_EQ(done.result, 1);
        EXPECT_EQ(done.status, c.status);
        if (c.response == nullptr) {
            EXPECT_EQ(done.response, nullptr);
        } else {
            ASSERT_NE(done.response, nullptr);
            EXPECT_STREQ(done.response, c.response);
        }
    }
}

TEST_F(NetUtilsTest, OnlyTheGivenLengthOfTheAddressIsUsed) {
    const std::string url = echo("body=abc");
    const std::string buffer = url + "def";
    NET_HTTPCLIENT_SHORTLINK_PARAM param;
    std::memset(&param, 0, sizeof param);
    param.pUrl = buffer.c_str();
    param.dwUrlLen = static_cast<uint32_t>(url.size());
    ASSERT_EQ(NET_HTTPCLIENT_ShortLinkExchange(handle_, &param), 1);
    ASSERT_NE(param.pResponse, nullptr);
    EXPECT_STREQ(param.pResponse, "abc");
}

TEST_F(NetUtilsTest, BadRequestsFailWithoutTraffic) {
    for (const uint8_t method : {uint8_t{5}, uint8_t{0x7F}, uint8_t{0xFF}}) {
        const Exchanged done = shortLink(handle_, echo(), method);
        EXPECT_EQ(done.result, 0) << int{method};
        EXPECT_EQ(done.response, nullptr);
    }
    for (const std::string& url :
         {std::string("ftp://127.0.0.1:") + std::to_string(collector_.port()) + "/echo",
          std::string("127.0.0.1:") + std::to_string(collector_.port()) + "/echo", std::string()}) {
        EXPECT_EQ(shortLink(handle_, url).result, 0) << url;
    }
    NET_HTTPCLIENT_SHORTLINK_PARAM param;
    std::memset(&param, 0, sizeof param);
    EXPECT_EQ(NET_HTTPCLIENT_ShortLinkExchange(handle_, &param), 0) << "no address";
    EXPECT_EQ(NET_HTTPCLIENT_ShortLinkExchange(handle_, nullptr), 0);
    EXPECT_TRUE(collector_.requests().empty());
}

TEST_F(NetUtilsTest, UnknownAndDestroyedHandlesFailCleanly) {
    const int destroyed = NET_HTTPCLIENT_Create();
    ASSERT_GE(destroyed, 0);
    EXPECT_EQ(NET_HTTPCLIENT_Destroy(destroyed), 1);
    EXPECT_EQ(NET_HTTPCLIENT_Destroy(destroyed), 0) << "destroying twice is harmless";

    for (const int handle : {destroyed, -1, -2, 1024, 5000, 2147483647}) {
        SCOPED_TRACE(handle);
        const Exchanged done = shortLink(handle, echo());
        EXPECT_EQ(done.result, 0);
        EXPECT_EQ(done.response, nullptr);
        EXPECT_EQ(NET_HTTPCLIENT_Destroy(handle), 0);
    }
    EXPECT_TRUE(collector_.requests().empty());
    EXPECT_EQ(shortLink(handle_, echo()).result, 1) << "a live handle still works";
}

TEST_F(NetUtilsTest, HandlesAreSmallAndRunOutCleanly) {
    std::vector<int> handles;
    for (int handle = NET_HTTPCLIENT_Create(); handle != -1; handle = NET_HTTPCLIENT_Create()) {
        ASSERT_GE(handle, 0);
        ASSERT_LT(handle, 1024);
        handles.push_back(handle);
        ASSERT_LT(handles.size(), 2000u) << "no limit";
    }
    // 1024 in all, less the fixture's handle (and any other test's still alive).
    EXPECT_LE(handles.size(), 1023u);
    EXPECT_GE(handles.size(), 1000u);
    for (const int handle : handles) {
        EXPECT_EQ(NET_HTTPCLIENT_Destroy(handle), 1);
    }
    const int again = NET_HTTPCLIENT_Create();
    EXPECT_GE(again, 0);
    EXPECT_EQ(NET_HTTPCLIENT_Destroy(again), 1);
}

TEST_F(NetUtilsTest, ResponseTextBelongsToItsHandleUntilItsNextExchange) {
    const int other = NET_HTTPCLIENT_Create();
    ASSERT_GE(other, 0);
    const Exchanged first = shortLink(handle_, echo("body=first"));
    ASSERT_NE(first.response, nullptr);
    const Exchanged second = shortLink(other, echo("body=second"));
    ASSERT_NE(second.response, nullptr);
    EXPECT_NE(first.response, second.response);
    EXPECT_STREQ(first.response, "first") << "another handle's exchange leaves it alone";
    EXPECT_EQ(NET_HTTPCLIENT_Destroy(other), 1);
    EXPECT_STREQ(first.response, "first") << "so does another handle's destruction";

    const Exchanged failed = shortLink(handle_, "ftp://127.0.0.1/");
    EXPECT_EQ(failed.result, 0);
    EXPECT_EQ(failed.response, nullptr);
    const Exchanged third = shortLink(handle_, echo("body=third"));
    ASSERT_NE(third.response, nullptr);
    EXPECT_STREQ(third.response, "third");
}

TEST_F(NetUtilsTest, AnswersUpToOneMebibyteAreKept) {
    const Exchanged done = shortLink(handle_, echo("size=" + std::to_string(kLimit)));
    EXPECT_EQ(done.result, 1);
    ASSERT_NE(done.response, nullptr);
    EXPECT_EQ(std::strlen(done.response), kLimit);
}

TEST_F(NetUtilsTest, FailuresComeBackWithinTheTimeOut) {
    using ombrex::test::ServiceFault;
    ombrex::test::UnansweringServices services;
    ASSERT_TRUE(
        services.start({ServiceFault::Refused, ServiceFault::Silent, ServiceFault::LateAnswer},
                       ombrex::test::kLateAnswer));

    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"connection refused", services.baseUrl(ServiceFault::Refused) + "/echo"},
        {"never answers", services.baseUrl(ServiceFault::Silent) + "/echo"},
        {"answers after the time-out", services.baseUrl(ServiceFault::LateAnswer) + "/echo"},
        {"answer over 1 MiB", echo("size=" + std::to_string(kLimit + 1))},
        {"answer of 8 MiB", echo("size=" + std::to_string(8 * kLimit))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Exchanged done = shortLink(handle_, c.url);
        EXPECT_EQ(done.result, 0);
        EXPECT_EQ(done.response, nullptr);
        EXPECT_EQ(done.status, 0);
        EXPECT_LT(done.took, ombrex::test::kTotalTimeout + ombrex::test::kMargin);
    }
    // No back-off here: right after the failures, an exchange goes out.
    collector_.clearRequests();
    EXPECT_EQ(shortLink(handle_, echo()).result, 1);
    EXPECT_EQ(collector_.requests().size(), 1u);
}

TEST_F(NetUtilsTest, InitAndFiniAreHarmlessInAnyOrder) {
    using ombrex::http::CurlGlobal;
    ASSERT_EQ(shortLink(handle_, echo()).result, 1);  // the transport holds its own user now
    const int users = CurlGlobal::users();
    ASSERT_GE(users, 1);

    EXPECT_EQ(NET_UTILS_Fini(), 0) << "nothing to drop";
    EXPECT_EQ(NET_UTILS_Fini(), 0);
    EXPECT_EQ(CurlGlobal::users(), users);
    EXPECT_EQ(NET_UTILS_Init(), 1);
    EXPECT_EQ(NET_UTILS_Init(), 1);
    EXPECT_EQ(CurlGlobal::users(), users + 2);
    EXPECT_EQ(NET_UTILS_Fini(), 1);
    EXPECT_EQ(NET_UTILS_Fini(), 1);
    EXPECT_EQ(NET_UTILS_Fini(), 0);
    EXPECT_EQ(CurlGlobal::users(), users);

    const Exchanged after = shortLink(handle_, echo("body=after"));
    EXPECT_EQ(after.result, 1);
    ASSERT_NE(after.response, nullptr);
    EXPECT_STREQ(after.response, "after");
}

}  // namespace
