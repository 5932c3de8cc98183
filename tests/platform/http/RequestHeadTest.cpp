// The request the transport sends must be the one libcurl sends for the same address when it
// is given all of it, the library's options set: whether the transport hands libcurl the path
// and query as the request target or leaves the whole address to libcurl's own parsing.

#include <cstring>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "platform/http/RequestTarget.h"
#include "platform/http/Transport.h"
#include "tests/support/Environment.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TestTimeouts.h"

namespace {

size_t dropBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

// libcurl with the whole address, as the transport gave it before: the reference.
CURLcode sendWithLibcurlAlone(const std::string& address) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return CURLE_FAILED_INIT;
    const std::string target = ombrex::http::encodeRequestTarget(address);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(ombrex::test::kTotalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &dropBody);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
}

class RequestHead : public ::testing::Test {
  protected:
    void SetUp() override {
        ombrex::test::unsetProxyVariables();
        ASSERT_TRUE(service_.start());
    }
    void TearDown() override { service_.stop(); }

    ombrex::test::RequestHeadServer service_;
};

TEST_F(RequestHead, IsTheOneLibcurlSendsForTheWholeAddress) {
    const std::string port = std::to_string(service_.port());
    const std::string base = "http://127.0.0.1:" + port;
    const std::string longQuery(2000, 'q');  // a target too long for the stack
    const std::vector<std::string> addresses = {
        base + "/statistics.do?systemName=6917_video_preview_master&pw=live:5, cycle:0",
        base + "/",
        base,
        base + "?q=1",
        base + "/p?",
        base + "/a/../b/./c//d?x=1&y=..",
        base + "/p#fragment",
        base + "/p?q=1#fragment",
        base + "#fragment",
        base + "/statistics.do?systemName=6917_video_preview_master#fragment-in-a-block",
        base + "/caf\xC3\xA9?city=Z\xC3\xBCrich&sign=%2B%26",
        base + "/p?x=" + longQuery,
        "http://someone:secret@127.0.0.1:" + port + "/p?q=1",
        "HTTP://127.0.0.1:" + port + "/Upper?Q=1",
        "http:///127.0.0.1:" + port + "/three-slashes",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address.substr(0, 120));
        const size_t before = service_.heads().size();
        ombrex::http::Request request;
        request.address = address;
        const ombrex::http::Response response = ombrex::http::perform(request);
        EXPECT_EQ(response.outcome, ombrex::http::Outcome::Answered) << response.error;
        EXPECT_EQ(sendWithLibcurlAlone(address), CURLE_OK);
        const std::vector<std::string> heads = service_.headsOnceThereAre(before + 2);
        ASSERT_EQ(heads.size(), before + 2);
        EXPECT_EQ(heads[before], heads[before + 1]);
    }
}

// Bytes libcurl refuses in a path, query or fragment are refused either way: nothing is sent,
// and no control byte reaches a request line.
TEST_F(RequestHead, AddressesLibcurlRefusesSendNothing) {
    const std::string base = "http://127.0.0.1:" + std::to_string(service_.port());
    for (const std::string& address :
         {base + "/p?a=1\r\nX-Injected: 1", base + "/p\x01", base + "/p?\x7F", base + "/p#\t",
          base + "/statistics.do?systemName=6917_video_preview_master\r\nX-Injected: 1",
          base + "/statistics.do?systemName=6917\x7F_video_preview_master-in-a-block"}) {
        SCOPED_TRACE(address);
        ombrex::http::Request request;
        request.address = address;
        EXPECT_NE(ombrex::http::perform(request).outcome, ombrex::http::Outcome::Answered);
        EXPECT_NE(sendWithLibcurlAlone(address), CURLE_OK);
    }
    EXPECT_TRUE(service_.heads().empty());
}

}  // namespace
