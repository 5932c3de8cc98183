// A client that reports, forks, and reports from both processes at once: each process must get
// the answers to its own requests, over http and over https, so neither may use a kept-alive
// connection the other also holds; and a child leaves the parent's connections as they were and
// closes only its own copies of them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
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

// What becomes of the connections a child of fork() inherits, seen by a service that prints
// each request's and each ended connection's client port (echo-service.py --connections).
class ForkConnectionTest : public ForkTest {
  protected:
    // Starts the service with `extra` arguments and sends the reports to it.
    int startService(bool tls, std::vector<std::string> extra) {
        std::vector<std::string> args = serviceArguments(tls);
        args.push_back("--connections");
        args.insert(args.end(), extra.begin(), extra.end());
        service_ = std::make_unique<test::ChildProgram>("python3", args);
        const int port = waitForPort(*service_);
        Base::CSingleton<CReportManager>::Instance().initManager(
            std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port));
        return port;
    }

    // Runs `work` in a child of fork() and gives what it found wrong, or why it did not end.
    static std::string inChild(const std::function<std::string()>& work) {
        int results[2];
        if (pipe2(results, O_CLOEXEC) != 0)
            return "no pipe";
        const pid_t child = fork();
        if (child == 0) {
            close(results[0]);
            const std::string problems = work();
            const ssize_t written = write(results[1], problems.data(), problems.size());
            _exit(written == static_cast<ssize_t>(problems.size()) ? 0 : 1);
        }
        close(results[1]);
        std::string problems;
        bool ended = child < 0;
        const Clock::time_point deadline = Clock::now() + kChildBound;
        while (!ended && Clock::now() < deadline) {
            pollfd ready{results[0], POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0)
                continue;
            char chunk[1024];
            const ssize_t got = read(results[0], chunk, sizeof chunk);
            ended = got <= 0;
            if (got > 0)
                problems.append(chunk, static_cast<size_t>(got));
        }
        close(results[0]);
        if (child < 0)
            return "no child";
        if (!ended)
            kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (!ended)
            return "the child did not finish";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            problems += "child status " + std::to_string(status);
        return problems;
    }

    // The service's lines so far, each split at its blanks.
    std::vector<std::vector<std::string>> serviceLines() const {
        std::vector<std::vector<std::string>> lines;
        std::istringstream out(service_->out());
        for (std::string line; std::getline(out, line);) {
            std::istringstream words(line);
            lines.emplace_back(std::istream_iterator<std::string>(words),
                               std::istream_iterator<std::string>());
        }
        return lines;
    }

    std::unique_ptr<test::ChildProgram> service_;
};

// Over https, a child's first report leaves the parent's kept-alive connection alone: no close
// alert, no end of it. The parent's next reports arrive on the same connection as before the
// fork, which never ended in between.
TEST_F(ForkConnectionTest, ChildLeavesTheParentsTlsConnectionAsItWas) {
    ASSERT_NE(startService(true, {}), 0) << "the echo service did not start";
    ASSERT_EQ(reportAndCheck("before", 1), "");
    log_.clear();
    EXPECT_EQ(inChild([this] { return reportAndCheck("child", 1); }), "");
    ASSERT_EQ(reportAndCheck("after", 3), "");

    std::string before;  // the client port of the parent's connection
    int after = 0;
    for (const std::vector<std::string>& words : serviceLines()) {
        SCOPED_TRACE(words.size() > 1 ? words[0] + " " + words[1] : "");
        if (words.size() == 3 && words[0] == "REQUEST" && words[2].rfind("before-", 0) == 0)
            before = words[1];
        if (words.size() == 3 && words[0] == "REQUEST" && words[2].rfind("after-", 0) == 0) {
            EXPECT_EQ(words[1], before) << "a report after the fork came on another connection";
            ++after;
        }
        if (words.size() == 2 && words[0] == "END" && after < 3) {
            EXPECT_NE(words[1], before) << "the parent's connection ended after the fork";
        }
    }
    EXPECT_EQ(after, 3);
}

// The descriptor of an ended connection is no longer the library's: a child never closes one
// that the process has opened since (the number then names a file of its own), and after more
// ended connections than a handle notes, it still drops its copies of the live ones.
TEST_F(ForkConnectionTest, ChildClosesOnlyItsCopiesOfLiveConnections) {
    const int port = startService(false, {"--close-prefix", "closed-"});
    ASSERT_NE(port, 0) << "the echo service did not start";
    // More connections than a handle notes at once, each ended by the service.
    ASSERT_EQ(reportAndCheck("closed", 9), "");
    log_.clear();
    const test::ScratchDir dir;
    const int file = open(dir.write("own.txt", "the client's own").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    struct stat fileStatus {};
    ASSERT_EQ(fstat(file, &fileStatus), 0);
    ASSERT_EQ(reportAndCheck("live", 1), "");
    log_.clear();

    // The descriptors of the live connection to the service, and their sockets.
    std::vector<std::pair<int, ino_t>> live;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        struct stat status {};
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port && fstat(fd, &status) == 0)
            live.emplace_back(fd, status.st_ino);
    }
    ASSERT_EQ(live.size(), 1u);

    const std::string childProblems = inChild([&] {
        std::string problems = reportAndCheck("child", 1);
        struct stat status {};
        if (fstat(file, &status) != 0 || status.st_ino != fileStatus.st_ino)
            problems += "the client's own file (fd " + std::to_string(file) + ") was closed\n";
        for (const auto& [fd, socket] : live) {
            if (fstat(fd, &status) == 0 && status.st_ino == socket)
                problems +=
                    "the copy of a live connection (fd " + std::to_string(fd) + ") was kept\n";
        }
        return problems;
    });
    EXPECT_EQ(childProblems, "");
    close(file);
}

}  // namespace
}  // namespace ombrex::e2e
