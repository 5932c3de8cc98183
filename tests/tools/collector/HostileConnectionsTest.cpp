// The collector under hostile clients, over raw sockets: a thousand idle connections, the
// connection cap, clients sending a byte at a time, request lines up to and past 2 MiB. Each
// case says its rule; a probe report on a connection of its own is answered throughout.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/collector/ReportSamples.h"
#include "tools/collector/Collector.h"

namespace ombrex::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a probe report may take on a loopback connection while the others misbehave.
constexpr milliseconds kProbeBound{100};
// The collector's connection cap and its head time-out (Collector.h).
constexpr size_t kConnectionCap = 4096;
constexpr std::chrono::seconds kHeadTimeout{5};

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

// Sockets closed when the object goes.
struct Sockets {
    std::vector<int> fds;
    ~Sockets() {
        for (const int fd : fds) {
            ::close(fd);
        }
    }
};

bool sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The status of the next answer on `fd` (its head only), 0 when none came within `limit`.
int statusWithin(int fd, milliseconds limit) {
    std::string got;
    const Clock::time_point until = Clock::now() + limit;
    while (got.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        pollfd waiting{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return 0;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return 0;
        }
        got.append(chunk, static_cast<size_t>(n));
    }
    return got.size() > 12 ? std::stoi(got.substr(9, 3)) : 0;
}

// Whether the collector closed `fd` (within `limit`), with nothing more to read.
bool closedWithin(int fd, milliseconds limit) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

std::string reportRequest() {
    return "GET /statistics.do?" + queryOf(masterReport()) + " HTTP/1.1\r\nHost: a.test\r\n\r\n";
}

class HostileConnections : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both ends of every connection are in this process: room for twice the cap.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t wanted = 2 * kConnectionCap + 512;
        if (limit.rlim_cur < wanted &&
            (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted)) {
            limit.rlim_cur = wanted;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        collector_.setCheckReports(true);
        ASSERT_TRUE(collector_.start("127.0.0.1", 0));
    }
    void TearDown() override { collector_.stop(); }

    // A report on a connection of its own, answered 200 within kProbeBound.
    void expectProbeAnswered() {
        const int fd = connectTo(collector_.port());
        ASSERT_GE(fd, 0);
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(sendAll(fd, reportRequest()));
        EXPECT_EQ(statusWithin(fd, kProbeBound), 200)
            << "no answer within " << kProbeBound.count() << " ms";
        EXPECT_LT(Clock::now() - start, kProbeBound);
        ::close(fd);
    }

    bool fileLimitAllows(size_t descriptors) const {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_cur >= descriptors;
    }

    collector::Collector collector_;
};

// A thousand idle connections take no thread: each is held, and a report is answered at once.
TEST_F(HostileConnections, AThousandIdleConnectionsLockNoOneOut) {
    ASSERT_TRUE(fileLimitAllows(2 * 1000 + 256));
    Sockets idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectTo(collector_.port());
        ASSERT_GE(fd, 0) << i;
        idle.fds.push_back(fd);
    }
    for (int probe = 0; probe < 5; ++probe) {
        expectProbeAnswered();
    }
    size_t open = 0;
    for (const int fd : idle.fds) {
        open += closedWithin(fd, milliseconds(0)) ? 0 : 1;
    }
    EXPECT_EQ(open, 1000u);
}

// At the cap a new connection is taken and the one idle longest closed for it.
TEST_F(HostileConnections, AtTheCapTheOldestIdleConnectionIsClosedFirst) {
    if (!fileLimitAllows(2 * kConnectionCap + 256)) {
        GTEST_SKIP() << "the open-file limit is too low for both ends of the cap's connections";
    }
    Sockets held;
    for (size_t i = 0; i < kConnectionCap; ++i) {
        const int fd = connectTo(collector_.port());
        ASSERT_GE(fd, 0) << i;
        held.fds.push_back(fd);
        if (i == 0) {
            // The first is surely the oldest idle one: its idle time starts before the others.
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    // Every one is accepted before the next comes: the last is answered.
    ASSERT_TRUE(sendAll(held.fds.back(), reportRequest()));
    ASSERT_EQ(statusWithin(held.fds.back(), milliseconds(5000)), 200);
    const int newest = connectTo(collector_.port());
    ASSERT_GE(newest, 0);
    held.fds.push_back(newest);
    ASSERT_TRUE(sendAll(newest, reportRequest()));
    EXPECT_EQ(statusWithin(newest, milliseconds(5000)), 200);
    EXPECT_TRUE(closedWithin(held.fds.front(), milliseconds(2000))) << "the oldest idle one";
    EXPECT_FALSE(closedWithin(held.fds[1], milliseconds(0))) << "a younger one";
}

// Clients that send their head a byte every half second hold their connection for the head
// time-out at most, and meanwhile a report is answered at once.
TEST_F(HostileConnections, SlowClientsAreClosedAtTheHeadTimeOut) {
    const std::string head = reportRequest();
    Sockets slow;
    for (int i = 0; i < 64; ++i) {
        const int fd = connectTo(collector_.port());
        ASSERT_GE(fd, 0);
        slow.fds.push_back(fd);
    }
    const Clock::time_point start = Clock::now();
    size_t closed = 0;
    for (size_t at = 0; at < head.size() && closed < slow.fds.size(); ++at) {
        closed = 0;
        for (const int fd : slow.fds) {
            if (!sendAll(fd, head.substr(at, 1)) || closedWithin(fd, milliseconds(0))) {
                ++closed;
            }
        }
        expectProbeAnswered();
        std::this_thread::sleep_for(milliseconds(500));
        if (Clock::now() - start > kHeadTimeout + std::chrono::seconds(5)) {
            break;
        }
    }
    EXPECT_EQ(closed, slow.fds.size())
        << "slow clients still held after "
        << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms";
    EXPECT_GE(Clock::now() - start, kHeadTimeout) << "closed before the head time-out";
}

// Request lines up to 2 MiB (their CRLF included) are read and answered; a longer one is answered
// 414, its connection closed, and it is counted as a rejected report.
TEST_F(HostileConnections, RequestLinesUpTo2MiBAreReadAndLongerOnesRefused) {
    const struct {
        const char* name;
        size_t length;
        int status;
    } cases[] = {
        {"4 KiB", 4096, 200},
        {"8 KiB", 8192, 200},
        {"2 MiB - 1", 2 * 1024 * 1024 - 1, 200},
        {"2 MiB", 2 * 1024 * 1024, 200},
        {"2 MiB + 1", 2 * 1024 * 1024 + 1, 414},
    };
    uint64_t refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "GET " TARGET " HTTP/1.1\r\n": the target padded with a parameter to the line's
        // length, its CRLF included.
        std::string target = "/statistics.do?" + queryOf(masterReport()) + "&pad=";
        target.append(c.length - 4 - target.size() - 9 - 2, 'p');
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: a.test\r\n\r\n";
        ASSERT_EQ(request.find("\r\n") + 2, c.length);
        const int fd = connectTo(collector_.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, request));
        EXPECT_EQ(statusWithin(fd, milliseconds(10000)), c.status);
        if (c.status == 414) {
            ++refused;
            EXPECT_TRUE(closedWithin(fd, milliseconds(5000)));
        }
        ::close(fd);
    }
    const collector::ReportCounts counts = collector_.totals().all();
    EXPECT_EQ(counts.received, 5u);
    EXPECT_GE(counts.rejected, refused);
}

}  // namespace
}  // namespace ombrex::test
