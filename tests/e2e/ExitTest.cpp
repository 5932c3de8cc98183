// A client process that returns from main with previews open (e2e_exit_child), run many times
// in each order of obtaining the two managers: it must exit at once with status 0, and in both
// orders the open previews' reports must reach the service while it exits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "tools/collector/Collector.h"

namespace ombrex::e2e {

// Reading the reports the collector received.
using namespace ombrex::test;
namespace {

using test::ChildResult;
using test::CountOccurrences;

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
        return test::RunChild(OMBREX_E2E_EXIT_CHILD, args, {}, kRunBound);
    }

    collector::Collector collector_;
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
        EXPECT_EQ(valueOf(master, "stop_t"), "");
        EXPECT_EQ(valueOf(master, "pw"), "");
        EXPECT_EQ(valueOf(master, "via"), "-1");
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
        EXPECT_EQ(CountOccurrences(result.err, "dcLogInfo ret: ") +
                      CountOccurrences(result.err, "dropped"),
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
        char dir[] = "/tmp/ombrex-tls-XXXXXX";
        if (!mkdtemp(dir)) {
            return;
        }
        dir_ = dir;
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
            " -keyout " +
            dir_ + "/key.pem -out " + dir_ + "/cert.pem" + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            return;
        }
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            const std::string key = dir_ + "/key.pem";
            const std::string cert = dir_ + "/cert.pem";
            execlp("openssl", "openssl", "s_server", "-www", "-accept", "127.0.0.1:0", "-key",
                   key.c_str(), "-cert", cert.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        stdoutFd_ = out[0];
        // It prints "ACCEPT 127.0.0.1:PORT" once it listens; wait for that, bounded.
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{stdoutFd_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char chunk[256];
            const ssize_t got = read(stdoutFd_, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            seen.append(chunk, static_cast<size_t>(got));
            const size_t at = seen.find("ACCEPT 127.0.0.1:");
            if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
                url_ = "https://127.0.0.1:" + std::to_string(std::atoi(seen.c_str() + at + 17));
                break;
            }
        }
    }
    ~TlsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (stdoutFd_ >= 0) {
            close(stdoutFd_);
        }
        if (!dir_.empty()) {
            std::system(("rm -rf " + dir_).c_str());
        }
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    const std::string& url() const { return url_; }

  private:
    std::string dir_;
    std::string url_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
};

TEST(ExitOverTlsTest, TypicalOrderReportsOverHttpsWhileExiting) {
    useTestEnvironment();
    TlsServer server;
    ASSERT_FALSE(server.url().empty()) << "openssl s_server did not start";
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        // The TLS handshake counts against the connect time-out; openssl s_server answers one
        // connection at a time, so on a loaded machine 300 ms is too short for it.
        const ChildResult result = test::RunChild(
            OMBREX_E2E_EXIT_CHILD, {"typical", uniqueKey("tls"), server.url()},
            {{"OMBREX_HTTP_CONNECT_TIMEOUT_MS", "5000"}, {"OMBREX_HTTP_TIMEOUT_MS", "5000"}},
            6 * std::chrono::milliseconds(5000) + std::chrono::seconds(10));
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(result));
        // Each of the six reports got as far as the certificate check, at exit.
        EXPECT_EQ(CountOccurrences(result.err, "info: SSL certificate problem"), 6u) << result.err;
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace
}  // namespace ombrex::e2e
