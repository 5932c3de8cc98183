// A client that reports, forks, and reports from both processes at once: each process must get
// the answers to its own requests, over http and over https, so neither may use a kept-alive
// connection the other also holds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "tests/e2e/E2eSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReceivedReports.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VerdictLog.h"

namespace ombrex::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using test::verdictInfo;
using test::verdictLines;
using test::verdictsForSerial;

constexpr int kReportsPerProcess = 100;
// Every report bounded by the total time-out, many times over: reached only by a hang.
constexpr std::chrono::seconds kChildBound{120};

// The port that a started echo service prints ("PORT <n>") once it listens; 0 when it did not
// start.
int waitForPort(test::ChildProgram& service) {
    const std::optional<std::string> line = service.waitForLine("PORT ", std::chrono::seconds(20));
    return line ? std::atoi(line->c_str() + 5) : 0;
}

struct Scheme {
    const char* name;
    bool tls;
};

void PrintTo(const Scheme& scheme, std::ostream* os) {
    *os << scheme.name;
}

class ForkTest : public ::testing::TestWithParam<Scheme> {
  protected:
    // One certificate for the program, trusted through OMBREX_HTTP_CA_FILE before the first
    // report makes a connection handle.
    static void SetUpTestSuite() {
        useTestEnvironment();
        certs_ = std::make_unique<test::ScratchDir>();
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout " +
            certs_->file("key.pem") + " -out " + certs_->file("cert.pem") + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        setenv("OMBREX_HTTP_CA_FILE", certs_->file("cert.pem").c_str(), 1);
    }

    static void TearDownTestSuite() {
        unsetenv("OMBREX_HTTP_CA_FILE");
        certs_.reset();
    }

    // The arguments of python3 that start the echo service.
    static std::vector<std::string> serviceArguments(bool tls) {
        std::vector<std::string> args{OMBREX_E2E_ECHO_SERVICE};
        if (tls) {
            args.insert(args.end(),
                        {"--cert", certs_->file("cert.pem"), "--key", certs_->file("key.pem")});
        }
        return args;
    }

    static COmbrexInfoManager& registry() {
        Base::CSingleton<CReportManager>::Instance();
        return Base::CSingleton<COmbrexInfoManager>::Instance();
    }

    // Closes one preview without attempts (one report) whose serial is `serial`.
    static void report(const std::string& serial) {
        registry().addMaster(serial, 1);
        registry().updateBase(serial, serial, 1, 1);
        registry().reportMaster(serial);
    }

    // Reports `count` previews named after `role` and this process; gives what is wrong with
    // their verdict lines (empty when each carries the answer to its own request).
    std::string reportAndCheck(const std::string& role, int count) {
        std::vector<std::string> serials;
        for (int i = 0; i < count; ++i) {
            serials.push_back(test::uniqueKey(role));
            report(serials.back());
        }
        std::string problems;
        int wrong = 0;
        for (const std::string& serial : serials) {
            const std::vector<std::string> verdicts = verdictsForSerial(log_.lines(), serial);
            const bool right = verdicts.size() == 1 &&
                               verdicts[0].rfind("dcLogInfo ret: 1, url: ", 0) == 0 &&
                               verdictInfo(verdicts[0]) == "sn=" + serial;
            if (!right && ++wrong <= 3) {
                problems += serial + ": " + (verdicts.empty() ? "no verdict" : verdicts[0]) + "\n";
            }
        }
        if (wrong > 0) {
            problems += role + ": " + std::to_string(wrong) + " of " + std::to_string(count) +
                        " reports without their own answer\n";
        }
        if (verdictLines(log_.lines()).size() != serials.size()) {
            problems += role + ": " + std::to_string(verdictLines(log_.lines()).size()) +
                        " verdict lines for " + std::to_string(serials.size()) + " reports\n";
        }
        return problems;
    }

    // The child of fork() ends with _exit(), so only this process removes the directory.
    static std::unique_ptr<test::ScratchDir> certs_;
    test::LogCapture log_;
};

std::unique_ptr<test::ScratchDir> ForkTest::certs_;

TEST_P(ForkTest, EachProcessGetsTheAnswersToItsOwnReports) {
    test::ChildProgram service("python3", serviceArguments(GetParam().tls));
    const int port = waitForPort(service);
    ASSERT_NE(port, 0) << "the echo service did not start";
    Base::CSingleton<CReportManager>::Instance().initManager(
        std::string(GetParam().tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port));

    // A kept-alive connection now, which the child inherits.
    ASSERT_EQ(reportAndCheck("before-fork", 1), "");
    log_.clear();

    int results[2];
    ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(results[0]);
        const std::string problems = reportAndCheck("child", kReportsPerProcess);
        const ssize_t written = write(results[1], problems.data(), problems.size());
        _exit(written == static_cast<ssize_t>(problems.size()) ? 0 : 1);
    }
    close(results[1]);
    const std::string parentProblems = reportAndCheck("parent", kReportsPerProcess);

    std::string childProblems;
    const Clock::time_point deadline = Clock::now() + kChildBound;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        pollfd ready{results[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char chunk[1024];
        const ssize_t got = read(results[0], chunk, sizeof chunk);
        ended = got <= 0;
        if (got > 0) {
            childProblems.append(chunk, static_cast<size_t>(got));
        }
    }
    close(results[0]);
    if (!ended) {
        kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(ended) << "the child did not finish within " << kChildBound.count() << " s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(parentProblems, "");
    EXPECT_EQ(childProblems, "");
}

INSTANTIATE_TEST_SUITE_P(Schemes, ForkTest,
                         ::testing::Values(Scheme{"Http", false}, Scheme{"Https", true}),
                         [](const ::testing::TestParamInfo<Scheme>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ombrex::e2e
