// Every line a client process writes through the library's standard-error appender, in the
// "C" locale, with a base address holding a password, hostile values in its reports and a
// service whose answer text holds control characters, line breaks, UTF-8 and invalid bytes:
// each is one line of valid UTF-8 and none holds the password.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/reliability/HostileValues.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StandardErrorLog.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::reliability {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The service's answer: an envelope that accepts, its text hostile. cJSON ends the text at the
// NUL of "\u0000". (A byte that is not UTF-8 would make it no envelope: the base address
// below carries one.)
const char kAnswer[] =
    "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"ok \\u001b[31m\\u0007 \\u00dcn\\u00ef "
    "\\r\\nFORGED line\\u2028next\\u0000hidden\"}}";
// How each verdict line ends with it.
const char kAnswerShown[] =
    ", info: ok \\x1B[31m\\x07 \xc3\x9cn\xc3\xaf \\r\\nFORGED line\\xE2\\x80\\xA8next\n";

TEST(LogLinesTest, EveryLineIsOneValidUtf8LineWithoutThePassword) {
    test::StatisticsService collector;
    ASSERT_TRUE(collector.start());
    test::Faults faults;
    faults.body = kAnswer;
    collector.setFaults(faults);
    const std::string port = std::to_string(collector.port());
    const std::string base = "http://user:s3cret@127.0.0.1:" + port;

    const test::ChildResult child = test::runChild(OMBREX_RELIABILITY_LOG_LINES_CHILD, {base},
                                                   {{"LC_ALL", "C"},
                                                    {"OMBREX_LOG_CONFIG", std::nullopt},
                                                    {"LOG4CXX_CONFIGURATION", std::nullopt}},
                                                   std::chrono::seconds(60));
    collector.stop();
    ASSERT_TRUE(child.finished && child.exited && child.exitCode == 0) << child.err;

    const size_t reports = 2 * hostileValues().size();
    EXPECT_THAT(collector.requests(), SizeIs(reports));
    EXPECT_THAT(test::malformedLines(child.err), IsEmpty()) << child.err;
    EXPECT_THAT(child.err, Not(HasSubstr("s3cret")));
    EXPECT_EQ(test::countOccurrences(child.err, " - DCLog report info: http://***@127.0.0.1:"),
              reports);
    EXPECT_EQ(test::countOccurrences(child.err, " - dcLogInfo ret: 1, url: http://***@127.0.0.1:"),
              reports);
    EXPECT_EQ(test::countOccurrences(child.err, kAnswerShown), reports) << child.err;
    // The one Warn line: the faulty base address, its UTF-8 kept, its other bytes escaped.
    EXPECT_EQ(test::countOccurrences(child.err, " WARN  ["), 1u);
    EXPECT_THAT(child.err, HasSubstr(" - base address http://***@127.0.0.1:" + port +
                                     "/dc-\xc3\x9c\xce\xb2#\\x1B[0m\\xFF is used as given, but it "
                                     "holds '#'"));
}

}  // namespace
}  // namespace ombrex::reliability
