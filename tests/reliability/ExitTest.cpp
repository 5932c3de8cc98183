// A client process that returns from main with previews open (e2e_exit_child), run many times
// in each order of obtaining the two managers: it must exit at once with status 0, and in both
// orders the open previews' reports must reach the service while it exits.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/E2eSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReceivedReports.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::e2e {

// Reading the reports the service received.
using namespace ombrex::test;
namespace {

using test::ChildResult;
using test::countOccurrences;

constexpr int kRuns = 20;
// Six reports at most, each bounded by the total time-out, plus start-up: far more than enough.
constexpr std::chrono::milliseconds kRunBound = 6 * kTotalTimeout + std::chrono::seconds(10);

void expectCleanExit(const ChildResult& result) {
    ASSERT_TRUE(result.finished) << "killed after " << kRunBound.count() << " ms; stderr:\n"
                                 << result.err;
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << "; stderr:\n"
                               << result.err;
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

class ExitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useTestEnvironment();  // the child inherits the time-outs and the registry export
        ASSERT_TRUE(collector_.start());
    }

    void TearDown() override { collector_.stop(); }

    ChildResult run(const std::string& mode, const std::string& tag) {
        std::vector<std::string> args{mode, tag};
        if (mode != "registry-alone") {
            args.push_back(collector_.baseUrl());
        }
        return test::runChild(OMBREX_E2E_EXIT_CHILD, args, {}, kRunBound);
    }

    test::StatisticsService collector_;
};

// The six reports of the two previews the child left open ("<tag>-a", "<tag>-b"): attempts
// first, then the previews. None was closed, so each carries what it held: raw byte counts, no
// stop time, no counter message, no "via" taken from an attempt.
void expectLeftOpenReports(const std::vector<ReceivedRequest>& requests, const std::string& tag) {
    ASSERT_EQ(requests.size(), 6u);
    std::set<std::string> uuids;
    std::set<std::string> serials;
    for (size_t r = 4; r < requests.size(); ++r) {
        const ReceivedRequest& master = requests[r];
        ASSERT_EQ(valueOf(master, "systemName"), kMasterTable) << master.target;
        serials.insert(valueOf(master, "sn"));
        uuids.insert(valueOf(master, "uuid"));
        expectReportedOpen(master);
    }
    EXPECT_EQ(serials, (std::set<std::string>{tag + "-a", tag + "-b"}));
    ASSERT_EQ(uuids.size(), 2u);

    std::set<std::pair<std::string, std::string>> attempts;
    for (size_t r = 0; r < 4; ++r) {
        const ReceivedRequest& sub = requests[r];
        ASSERT_EQ(valueOf(sub, "systemName"), kSubTable) << sub.target;
        const std::string seq = valueOf(sub, "seq");
        attempts.insert({valueOf(sub, "uuid"), seq});
        EXPECT_EQ(valueOf(sub, "flow"), seq == "0" ? "3000" : "5000") << sub.target;
        if (seq == "1") {
            EXPECT_EQ(valueOf(sub, "sst"), "") << "the last attempt was never stopped";
        }
    }
    std::set<std::pair<std::string, std::string>> expected;
    for (const std::string& uuid : uuids) {
        expected.insert({uuid, "0"});
        expected.insert({uuid, "1"});
    }
    EXPECT_EQ(attempts, expected);
}

struct ExitCase {
    const char* mode;
    bool sentBefore;  // a preview was closed (and reported) before the process exited
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.mode;
}

class OpenPreviewsExitTest : public ExitTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(OpenPreviewsExitTest, OpenPreviewsAreDeliveredWhileExiting) {
    const ExitCase& c = GetParam();
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        collector_.clearRequests();
        const std::string tag = uniqueKey(c.mode);
        const ChildResult result = run(c.mode, tag);
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(result));

        std::vector<ReceivedRequest> requests = collector_.requests();
        if (c.sentBefore) {
            ASSERT_FALSE(requests.empty()) << result.err;
            EXPECT_EQ(valueOf(requests.front(), "sn"), tag + "-closed");
            requests.erase(requests.begin());
        }
        ASSERT_NO_FATAL_FAILURE(expectLeftOpenReports(requests, tag)) << result.err;
        if (HasFailure()) {
            return;  // one run's report is enough
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenPreviewsExitTest,
                         ::testing::Values(ExitCase{"typical", false},
                                           ExitCase{"typical-sent", true},
                                           ExitCase{"registry-first", true}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             if (std::string(info.param.mode) == "registry-first") {
                                 return std::string("RegistryObtainedFirst");
                             }
                             return info.param.sentBefore ? std::string("ReportSentBeforeExit")
                                                          : std::string("NothingSentBeforeExit");
                         });

TEST_F(ExitTest, RegistryBeforeAnyLogLineExitsCleanly) {
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const ChildResult result = run("registry-alone", uniqueKey("alone"));
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(result));
        // No address was ever given: each of the six reports ends in a verdict line or is
        // dropped with a line.
        EXPECT_EQ(countOccurrences(result.err, "dcLogInfo ret: ") +
                      countOccurrences(result.err, "dropped"),
                  6u)
            << result.err;
        if (HasFailure()) {
            return;
        }
    }
}

// A TLS service on a loopback port: `openssl s_server` with a self-signed certificate made for
// the test. The library verifies certificates, so every report fails its handshake; what
// matters is that the handshakes made while the process exits find OpenSSL still working.
class TlsServer {
  public:
    TlsServer() {
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
            dir_.file("key.pem") + " -out " + dir_.file("cert.pem") + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            return;
        }
        server_.emplace("openssl", std::vector<std::string>{
                                       "s_server", "-www", "-accept", "127.0.0.1:0", "-key",
                                       dir_.file("key.pem"), "-cert", dir_.file("cert.pem")});
        // It prints "ACCEPT 127.0.0.1:PORT" once it listens.
        const std::string accept = "ACCEPT 127.0.0.1:";
        const std::optional<std::string> line =
            server_->waitForLine(accept, std::chrono::seconds(10));
        if (line) {
            url_ = "https://127.0.0.1:" + std::to_string(std::atoi(line->c_str() + accept.size()));
        }
    }
    ~TlsServer() {
        if (server_) {
            server_->stop(SIGTERM, std::chrono::seconds(5));
        }
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    const std::string& url() const { return url_; }

  private:
    ScratchDir dir_;
    std::optional<ChildProgram> server_;
    std::string url_;
};

TEST(ExitOverTlsTest, TypicalOrderReportsOverHttpsWhileExiting) {
    useTestEnvironment();
    TlsServer server;
    ASSERT_FALSE(server.url().empty()) << "openssl s_server did not start";
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        // The TLS handshake counts against the connect time-out; openssl s_server answers one
        // connection at a time, so on a loaded machine 300 ms is too short for it.
        const ChildResult result = test::runChild(
            OMBREX_E2E_EXIT_CHILD, {"typical", uniqueKey("tls"), server.url()},
            {{"OMBREX_HTTP_CONNECT_TIMEOUT_MS", "5000"}, {"OMBREX_HTTP_TIMEOUT_MS", "5000"}},
            6 * std::chrono::milliseconds(5000) + std::chrono::seconds(10));
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(result));
        // Each of the six reports got as far as the certificate check, at exit.
        EXPECT_EQ(countOccurrences(result.err, "info: SSL certificate problem"), 6u) << result.err;
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace
}  // namespace ombrex::e2e
