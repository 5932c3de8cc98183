#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/commlayer/ConnectionBackoff.h"
#include "platform/commlayer/ReportDclogCommon.h"
#include "platform/netutils/HttpClient.h"
#include "platform/netutils/NetUtils.h"
#include "tests/support/StatisticsService.h"

namespace {

using ombrex::test::StatisticsService;

// Must be even: the last test gives one half of the threads a different job and expects kThreads /
// 2 * 20 requests from the other half.
constexpr int kThreads = 8;
constexpr int kPerThread = 25;

// Starts every thread's work at once.
class StartLine {
  public:
    // count must equal the number of threads that will arrive. With fewer arrivals the waiting
    // threads spin for ever.
    explicit StartLine(int count) : waiting_(count) {}
    void arriveAndWait() {
        // The counter is not reset, so an object serves for one start only; a later arrival would
        // pass straight through.
        --waiting_;
        while (waiting_.load() > 0) {
            std::this_thread::yield();
        }
    }

  private:
    std::atomic<int> waiting_;
};

// The separator keeps pairs apart: thread 1 with 12 gives "1/12", thread 11 with 2 gives "11/2".
// The counting loop below builds its keys in the same form.
std::string key(int thread, int n) {
    return std::to_string(thread) + "/" + std::to_string(n);
}

TEST(HttpConcurrency, ReportsFromEightThreadsEachGetTheirOwnReply) {
    commlayer::reportBackoff().recordAnswer();
    StatisticsService collector;
    ASSERT_TRUE(collector.start("127.0.0.1", 0));
    StartLine start(kThreads);
    std::vector<std::vector<std::string>> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int n = 0; n < kPerThread; ++n) {
                const std::string target =
                    "/statistics.do?t=" + std::to_string(t) + "&n=" + std::to_string(n);
                protocol::DclogRspData reply;
                const bool ok = commlayer::CReportDclogCommon::request(
                    reply, collector.baseUrl() + target, false);
                if (!ok || reply.dclogRsp.state != 200 || reply.dclogRsp.url != target) {
                    problems[t].push_back(target + " -> " + std::to_string(reply.dclogRsp.state) +
                                          " " + reply.dclogRsp.url + " " + reply.dclogRsp.outbuf);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    collector.stop();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(problems[t].empty()) << problems[t].front();
    }
    std::map<std::string, int> seen;
    for (const auto& received : collector.requests()) {
        ASSERT_EQ(received.params.size(), 2u) << received.target;
        ++seen[received.params[0].second + "/" + received.params[1].second];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
    for (int t = 0; t < kThreads; ++t) {
        for (int n = 0; n < kPerThread; ++n) {
            EXPECT_EQ(seen[key(t, n)], 1) << key(t, n);
        }
    }
}

TEST(HttpConcurrency, ClientsOnManyThreadsEachGetTheirOwnAnswers) {
    constexpr int kClients = 16;
    StatisticsService collector;
    ASSERT_TRUE(collector.start("127.0.0.1", 0));
    StartLine start(kClients);
    std::vector<std::vector<std::string>> problems(kClients);
    std::vector<int> handles(kClients, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            handles[t] = NET_HTTPCLIENT_Create();
            start.arriveAndWait();
            if (handles[t] < 0) {
                problems[t].push_back("no handle");
                return;
            }
            for (int n = 0; n < kPerThread; ++n) {
                const std::string body = "c" + std::to_string(t) + "n" + std::to_string(n);
                const std::string url = collector.baseUrl() + "/echo?body=" + body;
                NET_HTTPCLIENT_SHORTLINK_PARAM param{};
                param.pUrl = url.c_str();
                param.dwUrlLen = static_cast<uint32_t>(url.size());
                param.byMethod = n % 2 == 0 ? NET_HTTP_METHOD_GET : NET_HTTP_METHOD_POST;
                const int result = NET_HTTPCLIENT_ShortLinkExchange(handles[t], &param);
                if (result != 1 || param.iStatus != 200 || param.pResponse == nullptr ||
                    body != param.pResponse) {
                    problems[t].push_back(body + " failed");
                }
            }
            if (NET_HTTPCLIENT_Destroy(handles[t]) != 1) {
                problems[t].push_back("destroy failed");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    collector.stop();

    std::set<int> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kClients)) << "a handle of its own each";
    for (int t = 0; t < kClients; ++t) {
        EXPECT_TRUE(problems[t].empty()) << problems[t].front();
    }
    EXPECT_EQ(collector.requests().size(), static_cast<size_t>(kClients * kPerThread));
}

TEST(HttpConcurrency, InitFiniCreateAndDestroyRaceSafely) {
    StatisticsService collector;
    ASSERT_TRUE(collector.start("127.0.0.1", 0));
    const std::string url = collector.baseUrl() + "/echo";
    StartLine start(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int n = 0; n < 20; ++n) {
                if (t % 2 == 0) {
                    NET_UTILS_Init();
                    NET_UTILS_Fini();
                    NET_UTILS_Fini();
                    continue;
                }
                const int handle = NET_HTTPCLIENT_Create();
                NET_HTTPCLIENT_SHORTLINK_PARAM param{};
                param.pUrl = url.c_str();
                param.dwUrlLen = static_cast<uint32_t>(url.size());
                if (handle < 0 || NET_HTTPCLIENT_ShortLinkExchange(handle, &param) != 1 ||
                    NET_HTTPCLIENT_Destroy(handle) != 1 || NET_HTTPCLIENT_Destroy(handle) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    collector.stop();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(collector.requests().size(), static_cast<size_t>(kThreads / 2 * 20));
}

}  // namespace
