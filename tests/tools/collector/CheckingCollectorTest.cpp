// The in-process collector with report checking: its answers, its observer and its totals.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/collector/ReportSamples.h"
#include "tools/collector/Collector.h"

namespace ombrex::test {
namespace {

using collector::Params;
using collector::Report;

// `status` is the HTTP status, `state` the verdict inside the JSON body. They differ for a
// rejected report, which arrives with status 200 and state 400.
struct Answer {
    int status = 0;
    int state = 0;
    std::string outbuf;
    std::string url;
};

// Sends one report over a fresh connection; empty when no answer came.
std::optional<Answer> send(int port, const Params& params) {
    httplib::Client client("127.0.0.1", port);
    // The target goes out exactly as queryOf built it. Encoding it again would break the
    // comparisons with the url in the answer.
    client.set_url_encode(false);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto result = client.Get(("/statistics.do?" + queryOf(params)).c_str());
    if (!result) {
        return std::nullopt;
    }
    Answer answer;
    answer.status = result->status;
    // A body that is no JSON gives null here. The cJSON getters and type checks accept null, so
    // such a body ends in the failed expectation below and not in a crash.
    cJSON* root = cJSON_Parse(result->body.c_str());
    const cJSON* reply = cJSON_GetObjectItemCaseSensitive(root, "dclogRsp");
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(reply, "state");
    const cJSON* outbuf = cJSON_GetObjectItemCaseSensitive(reply, "outbuf");
    const cJSON* url = cJSON_GetObjectItemCaseSensitive(reply, "url");
    EXPECT_TRUE(cJSON_IsNumber(state) && cJSON_IsString(outbuf) && cJSON_IsString(url))
        << result->body;
    // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used in one that returns a
    // value, so the types are tested again before the values are read. On a mismatch `state` stays
    // 0, which no test expects.
    if (cJSON_IsNumber(state) && cJSON_IsString(outbuf) && cJSON_IsString(url)) {
        answer.state = state->valueint;
        answer.outbuf = outbuf->valuestring;
        answer.url = url->valuestring;
    }
    // Frees the whole tree, `reply`, `state`, `outbuf` and `url` included; the strings have been
    // copied into `answer` by now.
    cJSON_Delete(root);
    return answer;
}

class CheckingCollector : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before start(), so that no report can arrive unobserved. The lock pairs with the one
        // in observed(), which lets a test read while the collector is running.
        service_.setReportObserver([this](const Report& report) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(report);
        });
        service_.setCheckReports(true);
        // Port 0 lets the system choose a free port, which the tests then read from port();
        // parallel runs do not collide.
        ASSERT_TRUE(service_.start("127.0.0.1", 0));
    }
    // Needed before destruction: members go in reverse order, so seen_ and mutex_, which the
    // observer uses, are destroyed before service_.
    void TearDown() override { service_.stop(); }

    // Returns a copy taken under the lock, so a test can walk through it without holding the
    // mutex.
    std::vector<Report> observed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    collector::Collector service_;
    std::mutex mutex_;
    std::vector<Report> seen_;
};

TEST_F(CheckingCollector, AnswersEachReportByItsCheck) {
    Params noFlow = subReport();
    // Drops the last parameter, `flow`, so the keys before it still match the layout and only the
    // end of the report is short.
    noFlow.pop_back();
    const struct {
        // The layout is chosen by the table name in the report, and its keys are compared in
        // order. Master fields sent under kSub therefore fail at the first key that differs, while
        // a table that is known but has no layout is accepted with a note.
        Params params;
        int state;
        std::string outbuf;
    } cases[] = {
        {masterReport(), 200, "accepted"},
        {subReport(), 200, "accepted"},
        {withTable(subReport(), "x"), 400, "unknown table 'x'"},
        {withTable(masterReport(), kSub), 400,
         "expected key 'clnver' at position 2, got 'display_t'"},
        {noFlow, 400, "missing key 'flow' at position 9"},
        {withTable(subReport(), "6917_res_info"), 200,
         "accepted: no known layout for table '6917_res_info'"},
    };
    for (const auto& c : cases) {
        const auto answer = send(service_.port(), c.params);
        ASSERT_TRUE(answer) << queryOf(c.params);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->state, c.state) << queryOf(c.params);
        EXPECT_EQ(answer->outbuf, c.outbuf);
        EXPECT_EQ(answer->url, "/statistics.do?" + queryOf(c.params));
    }

    // The observer saw every report, in order, decoded, with the state it was answered with.
    const std::vector<Report> reports = observed();
    // Also keeps cases[i] within bounds in the loop below.
    ASSERT_EQ(reports.size(), std::size(cases));
    for (size_t i = 0; i < reports.size(); ++i) {
        // The check splits a report into host fields and record fields; joined again they must
        // give the parameters sent, with none lost or moved.
        Params all = reports[i].check.host;
        all.insert(all.end(), reports[i].check.record.begin(), reports[i].check.record.end());
        EXPECT_EQ(all, cases[i].params) << i;
        EXPECT_EQ(reports[i].state, cases[i].state) << i;
        EXPECT_FALSE(reports[i].dropped);
        // The bound lies in 2017. A time in seconds would be about a thousand times smaller and
        // fail.
        EXPECT_GT(reports[i].timeMs, 1500000000000) << "milliseconds since the epoch";
    }
    // The value contains blanks, which cannot stand in a request line as they are, so finding them
    // here shows that the observer gets decoded values.
    EXPECT_EQ(reports[0].check.record.at(10),
              (std::pair<std::string, std::string>("pw", "liveTotal:2, quentaLive:1, cycle:5")));

    // Accepted are the two plain reports and the one without a known layout, which is counted in
    // both `accepted` and `unknownLayout`; the other three are rejected. Counts go to the table a
    // report names, so kSub received 3: its own good report, the renamed master report and the one
    // without `flow`.
    const auto totals = service_.totals();
    EXPECT_EQ(totals.all().received, 6u);
    EXPECT_EQ(totals.all().accepted, 3u);
    EXPECT_EQ(totals.all().rejected, 3u);
    EXPECT_EQ(totals.all().unknownLayout, 1u);
    EXPECT_EQ(totals.tables().at(kSub).received, 3u);
    EXPECT_EQ(totals.tables().at(kSub).rejected, 2u);
    EXPECT_EQ(totals.tables().at(kMaster).accepted, 1u);
}

// Reports as long as the library sends (up to 1 MiB) are read, decoded and checked like short
// ones, on one kept-alive connection; a request line over 2 MiB is refused with 414 and still
// counted and observed as a rejected report.
TEST_F(CheckingCollector, LongReportsAreCheckedLikeShortOnes) {
    httplib::Client client("127.0.0.1", service_.port());
    client.set_url_encode(false);
    client.set_keep_alive(true);
    client.set_read_timeout(10);
    // The short report comes last, so it also shows that nothing of the 1 MiB request before it is
    // left over on the shared connection.
    const size_t sizes[] = {8 * 1024, 100 * 1024, 1024 * 1024, 10};
    for (const size_t size : sizes) {
        Params params = subReport();
        params.at(3).second = std::string(size, 'v');  // clnver
        const std::string target = "/statistics.do?" + queryOf(params);
        const auto result = client.Get(target.c_str());
        ASSERT_TRUE(result) << size;
        EXPECT_EQ(result->status, 200) << size;
        EXPECT_NE(result->body.find("\"state\":200,"), std::string::npos) << size;
        const std::vector<Report> reports = observed();
        ASSERT_FALSE(reports.empty());
        // Compares the full target, so a report cut short anywhere on the way would show.
        EXPECT_EQ(reports.back().target, target) << size;
        Params all = reports.back().check.host;
        all.insert(all.end(), reports.back().check.record.begin(),
                   reports.back().check.record.end());
        EXPECT_EQ(all, params) << size;
        EXPECT_TRUE(reports.back().check.passed()) << reports.back().check.problem;
    }
    EXPECT_EQ(service_.requests().back().path, "/statistics.do");

    Params tooLong = subReport();
    // The value alone fills 2 MiB, so the rest of the line takes it over the limit.
    tooLong.at(3).second = std::string(2 * 1024 * 1024, 'v');
    const auto refused = client.Get(("/statistics.do?" + queryOf(tooLong)).c_str());
    if (refused) {  // the answer may be lost when the connection closes before it is read
        EXPECT_EQ(refused->status, 414);
    }
    const std::vector<Report> reports = observed();
    // These checks read the collector's own record, so they hold whether or not the client got to
    // see the 414.
    ASSERT_EQ(reports.size(), std::size(sizes) + 1);
    EXPECT_EQ(reports.back().state, 414);
    // rfind with position 0 only looks at the start, which makes this a prefix test. 2097152 is 2
    // * 1024 * 1024.
    EXPECT_EQ(reports.back().check.problem.rfind("request line over 2097152 bytes", 0), 0u)
        << reports.back().check.problem;
    EXPECT_EQ(service_.totals().all().received, std::size(sizes) + 1);
    EXPECT_EQ(service_.totals().all().rejected, 1u);
}

// The longest request line read is 2 MiB, its CRLF included: one byte more is refused.
TEST_F(CheckingCollector, RequestLineOfExactlyTheLimitIsRead) {
    constexpr size_t kLimit = 2 * 1024 * 1024;
    const struct {
        size_t lineBytes;
        int status;
    } cases[] = {{kLimit - 1, 200}, {kLimit, 200}, {kLimit + 1, 414}};
    uint64_t rejected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineBytes);
        const std::string empty = "/statistics.do?" + queryOf(subReport());
        // What the request line holds besides the target: 15 bytes, made up of the method, two
        // blanks, the version and the CRLF.
        const std::string frame = "GET  HTTP/1.1\r\n";
        Params params = subReport();
        // Pads the line to the wanted length. With a 200-byte target, for example, the limit needs
        // 2097152 - 15 - 200 = 2096937 more bytes. The letter v needs no escaping, so each one
        // adds a single byte; the assertion below confirms the sum.
        params.at(3).second += std::string(c.lineBytes - frame.size() - empty.size(), 'v');
        const std::string target = "/statistics.do?" + queryOf(params);
        ASSERT_EQ(frame.size() + target.size(), c.lineBytes);
        // A new client for each case, so that a connection closed by a refusal cannot affect
        // another case.
        httplib::Client client("127.0.0.1", service_.port());
        client.set_url_encode(false);
        client.set_read_timeout(10);
        const auto answer = client.Get(target.c_str());
        if (c.status == 200) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
        } else if (answer) {  // the answer may be lost when the connection closes first
            EXPECT_EQ(answer->status, c.status);
        }
        // The totals run on over all cases of the same collector, so the expected count does too:
        // 0, 0, then 1.
        rejected += c.status == 200 ? 0 : 1;
        const std::vector<Report> reports = observed();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().state, c.status);
        EXPECT_EQ(service_.totals().all().rejected, rejected);
    }
    EXPECT_EQ(service_.totals().all().received, std::size(cases));
}

// A long-running service keeps no requests: nothing grows with them, and every report is still
// answered, counted and observed.
TEST_F(CheckingCollector, WithoutKeepingRequestsEveryReportIsStillCountedAndObserved) {
    ASSERT_TRUE(send(service_.port(), masterReport()));
    // The request made before the switch is kept, which gives the later check a size of 1 that
    // must not change.
    ASSERT_EQ(service_.requests().size(), 1u);
    service_.setKeepRequests(false);
    for (int i = 0; i < 3; ++i) {
        const auto answer = send(service_.port(), subReport());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->state, 200);
    }
    EXPECT_EQ(service_.requests().size(), 1u);
    // The report sent before the switch and the three after it: 1 + 3 = 4.
    EXPECT_EQ(service_.totals().all().received, 4u);
    EXPECT_EQ(service_.totals().all().accepted, 4u);
    EXPECT_EQ(observed().size(), 4u);
}

TEST_F(CheckingCollector, OtherRequestsAreNoReports) {
    httplib::Client client("127.0.0.1", service_.port());
    client.set_read_timeout(5);
    ASSERT_TRUE(client.Get("/echo?status=200"));
    // The path is that of a report, but the method is not GET, so it is kept as a request and not
    // counted as a report.
    ASSERT_TRUE(client.Post("/statistics.do", "", "text/plain"));
    EXPECT_EQ(service_.totals().all().received, 0u);
    EXPECT_TRUE(observed().empty());
    EXPECT_EQ(service_.requests().size(), 2u);
}

// The test endpoint's sizes and statuses are bounded: no request makes it hold more than
// 16 MiB or write a status line outside 100 to 599.
TEST_F(CheckingCollector, EchoKeepsItsAnswersBounded) {
    // 16777216 is 16 * 1024 * 1024, the largest size served. A number too long for 64 bits is
    // refused as too large with 413, while a sign or a stray letter is malformed and gets 400. The
    // refusals are told apart by the length of their text, so rewording one means changing its
    // bodySize here.
    const struct {
        std::string query;
        int status;
        size_t bodySize;
    } cases[] = {
        {"size=16777216", 200, 16777216},
        {"size=16777217", 413, 21},
        {"size=2000000000", 413, 21},
        {"size=99999999999999999999999", 413, 21},
        {"size=-5", 400, 25},
        {"size=12x", 400, 25},
        {"status=599", 599, 3},
        {"status=404", 404, 3},
        {"status=-5", 400, 37},
        {"status=600", 400, 37},
        {"status=99", 400, 37},
        {"status=2e2", 400, 37},
    };
    httplib::Client client("127.0.0.1", service_.port());
    client.set_read_timeout(10);
    for (const auto& c : cases) {
        const auto result = client.Get(("/echo?" + c.query).c_str());
        ASSERT_TRUE(result) << c.query;
        EXPECT_EQ(result->status, c.status) << c.query;
        EXPECT_EQ(result->body.size(), c.bodySize) << c.query << ": " << result->body;
    }
    // Request bodies above the cap are refused before they are read whole.
    const auto big = client.Post("/echo", std::string(16 * 1024 * 1024 + 1, 'y'), "text/plain");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    // A small body sent by the same client right after the refusal shows that the endpoint still
    // serves it.
    const auto fits = client.Post("/echo", std::string(1024, 'y'), "text/plain");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->body, "POST");
}

TEST_F(CheckingCollector, DroppedReportIsCountedUnanswered) {
    collector::Faults faults;
    faults.dropConnection = true;
    service_.setFaults(faults);
    // The fault closes the connection without an answer, which send() reports as an empty
    // optional.
    EXPECT_FALSE(send(service_.port(), subReport()));
    const auto reports = observed();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].dropped);
    // The report itself is well formed, but it counts as unanswered and not as accepted, because
    // the client never got a verdict.
    EXPECT_EQ(service_.totals().all().unanswered, 1u);
    EXPECT_EQ(service_.totals().all().accepted, 0u);
}

TEST_F(CheckingCollector, ReportsFromSeveralThreadsAreAllCounted) {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([this, t] {
            // Each thread has its own client and thus its own connection, so the reports really do
            // reach the collector side by side.
            httplib::Client client("127.0.0.1", service_.port());
            client.set_url_encode(false);
            client.set_read_timeout(5);
            client.set_keep_alive(true);
            for (int i = 0; i < kEach; ++i) {
                // Even threads send a report that is accepted, odd ones a report that is rejected.
                // With 4 threads of 25 that makes 50 of each, the figures checked at the end.
                const Params params = t % 2 == 0 ? masterReport() : withTable(subReport(), "x");
                const auto result = client.Get(("/statistics.do?" + queryOf(params)).c_str());
                EXPECT_TRUE(result && result->status == 200);
            }
        });
    }
    // A client thread ends only after its last request has returned, so the totals below are read
    // when no request is under way.
    for (auto& c : clients) {
        c.join();
    }
    EXPECT_EQ(observed().size(), static_cast<size_t>(kThreads * kEach));
    const auto totals = service_.totals();
    EXPECT_EQ(totals.all().received, static_cast<uint64_t>(kThreads * kEach));
    EXPECT_EQ(totals.tables().at(kMaster).accepted, static_cast<uint64_t>(kThreads / 2 * kEach));
    EXPECT_EQ(totals.tables().at("x").rejected, static_cast<uint64_t>(kThreads / 2 * kEach));
}

TEST(CollectorDefaults, WithoutCheckingEveryReportIsAccepted) {
    collector::Collector service;
    ASSERT_TRUE(service.start("127.0.0.1", 0));
    const auto answer = send(service.port(), withTable(subReport(), "x"));
    // Stops before the first assertion on the answer, since a failing ASSERT_TRUE leaves the test
    // at once. The totals can still be read after the stop.
    service.stop();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->state, 200);
    // The plain text without a note: with checking off, even the table name that the checking
    // tests see rejected passes unremarked.
    EXPECT_EQ(answer->outbuf, "accepted");
    EXPECT_EQ(service.totals().all().accepted, 1u);
    EXPECT_EQ(service.totals().all().rejected, 0u);
}

}  // namespace
}  // namespace ombrex::test
