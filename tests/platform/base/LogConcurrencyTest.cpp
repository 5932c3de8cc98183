// The facade's lines while a host thread reconfigures log4cxx (base_log_child's host-churn
// mode): the direct path asks log4cxx's objects about every line while the host changes them.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/StandardErrorLog.h"

namespace {

using ombrex::test::ChildResult;
using ombrex::test::countOccurrences;
using ombrex::test::linesOf;
using ombrex::test::malformedLines;
using ombrex::test::runChild;
using ::testing::IsEmpty;

// The message churnMessage (LogChild.cpp) logs for thread `t`, line `i`.
std::string churnMessage(int t, int i) {
    return "churn " + std::to_string(t) + " " + std::to_string(i) + " " +
           std::string(static_cast<size_t>(100 + i % 200), static_cast<char>('a' + t)) + "|";
}

// True when `message` is one of the 8 threads' lines, whole.
bool isChurnLine(const std::string& message) {
    int t = -1;
    int i = -1;
    return std::sscanf(message.c_str(), "churn %d %d ", &t, &i) == 2 && t >= 0 && t < 8 && i >= 0 &&
           i < 2000 && message == churnMessage(t, i);
}

// No sanitizer report, no crash; every line on standard error is one whole line of the
// facade's own appender and every line on standard output one whole line of the host's.
TEST(LogConcurrency, HostReconfiguringBothAppendersWhileEightThreadsLogKeepsEveryLineWhole) {
    const ChildResult result =
        runChild(OMBREX_BASE_LOG_CHILD, {"host-churn"},
                 {{"LOG4CXX_CONFIGURATION", std::nullopt}, {"OMBREX_LOG_CONFIG", std::nullopt}},
                 std::chrono::seconds(120));
    ASSERT_TRUE(result.finished) << "killed after the time-out";
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 0);
    const size_t report = result.err.find("Sanitizer");
    EXPECT_EQ(report, std::string::npos)
        << result.err.substr(report == std::string::npos ? 0 : report, 4000);
    const std::vector<std::string> malformed = malformedLines(result.err);
    EXPECT_THAT(malformed, IsEmpty())
        << malformed.size()
        << " lines, the first: " << (malformed.empty() ? "" : malformed.front().substr(0, 400));

    size_t own = 0;
    for (const std::string& line : linesOf(result.err)) {
        const size_t message = line.find(" - ");
        ASSERT_NE(message, std::string::npos) << line;
        const std::string text = line.substr(message + 3);
        if (text != "churn before" && text != "churn after") {
            EXPECT_TRUE(isChurnLine(text)) << line;
            ++own;
        }
    }
    EXPECT_EQ(countOccurrences(result.err, " - churn before\n"), 1u);
    EXPECT_EQ(countOccurrences(result.err, " - churn after\n"), 1u);
    for (const std::string& line : linesOf(result.out)) {
        ASSERT_EQ(line.rfind("HOST INFO ", 0), 0u) << line;
        EXPECT_TRUE(isChurnLine(line.substr(10))) << line;
    }
    std::printf("%zu lines by the facade's appender, %zu by the host's\n", own,
                linesOf(result.out).size());
}

}  // namespace
