#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/Log.h"
#include "tests/support/LogCapture.h"

// Outside the anonymous namespace: log4cxx reads the function's name from the compiler's
// signature text, which it cannot parse when the text names an anonymous namespace.
namespace log_location {
// Each of the facade's three ways of writing a line, from a function of its own; each returns
// the line of its macro.
int logHere() {
    const int line = __LINE__ + 1;
    OMBREX_LOG_INFO("where");
    return line;
}
int logTextHere() {
    const int line = __LINE__ + 1;
    OMBREX_LOG_TEXT_AT(Info, std::string("where"));
    return line;
}
int logTextIfHere() {
    const bool kept =
        Base::CSingleton<Base::details::CLog>::Instance().enabled(Base::details::LogLevel::Info);
    const int line = __LINE__ + 1;
    OMBREX_LOG_TEXT_IF(kept, Info, std::string("where"));
    return line;
}
}  // namespace log_location

namespace {

using ombrex::test::LogCapture;
using ombrex::test::LogLine;

// Drops the levels but keeps the recorded order, so ElementsAre also checks the sequence of the
// lines.
std::vector<std::string> messagesOf(const std::vector<LogLine>& lines) {
    std::vector<std::string> messages;
    for (const auto& line : lines) {
        messages.push_back(line.message);
    }
    return messages;
}

// One log call and the line it must produce. The name becomes part of the test's name, so it must
// be unique and hold only characters GoogleTest accepts there.
struct LineCase {
    const char* name;
    // Held as a callable so that the line is logged when the test body runs it, after the capture
    // exists, and not while the table is built.
    std::function<void()> log;
    const char* level;
    std::string message;
};

// Names the case in test output.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class LogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, ReachesTheLoggerAsOneLineWithItsLevel) {
    // Must come before the log call, since a capture does not see earlier lines.
    LogCapture capture;
    GetParam().log();
    const std::vector<LogLine> lines = capture.lines();
    // Stops the test here on any other count, because the checks below index the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, GetParam().level);
    EXPECT_EQ(lines[0].message, GetParam().message);
}

// Expected texts double each backslash: "a\\nb" is the four characters a, backslash, n, b.
// Backslashes in a message are not escaped themselves, so a line feed and a typed backslash
// followed by n read the same in the output.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineTest,
    ::testing::Values(
        LineCase{"InfoPlain", [] { OMBREX_LOG_INFO("plain text"); }, "INFO", "plain text"},
        LineCase{"ErrorFormatted", [] { OMBREX_LOG_ERROR("failed: %s (%d)", "connect", -3); },
                 "ERROR", "failed: connect (-3)"},
        LineCase{"WarnFormatted", [] { OMBREX_LOG_WARN("not accepted: %s", "HTTP 503"); }, "WARN",
                 "not accepted: HTTP 503"},
        LineCase{"InfoEmpty", [] { OMBREX_LOG_INFO("%s", ""); }, "INFO", ""},
        LineCase{"LongMessage", [] { OMBREX_LOG_INFO("url: %s", std::string(5000, 'u').c_str()); },
                 "INFO", "url: " + std::string(5000, 'u')},
        LineCase{"LineFeed", [] { OMBREX_LOG_INFO("a\nb"); }, "INFO", "a\\nb"},
        LineCase{"CarriageReturnLineFeed", [] { OMBREX_LOG_ERROR("a\r\nb"); }, "ERROR", "a\\r\\nb"},
        LineCase{"OnlyBreaks", [] { OMBREX_LOG_INFO("\n\r\n\r"); }, "INFO", "\\n\\r\\n\\r"},
        LineCase{"BreakInAnArgument", [] { OMBREX_LOG_INFO("got %s!", "x\ny\n"); }, "INFO",
                 "got x\\ny\\n!"},
        LineCase{"OtherControlsAsHex", [] { OMBREX_LOG_INFO("tab\tesc\x1b[2Jbel\a vt\v del\x7f"); },
                 "INFO", "tab\\x09esc\\x1B[2Jbel\\x07 vt\\x0B del\\x7F"},
        LineCase{"NulInsideTheMessage",
                 [] {
                     // Calls the singleton directly with an explicit length of 3, because a %s
                     // argument would end at the NUL and lose the b.
                     Base::CSingleton<Base::details::CLog>::Instance().Info(
                         "", std::string("a\0b", 3), LOG4CXX_LOCATION);
                 },
                 "INFO", "a\\x00b"},
        LineCase{"BackslashesKept", [] { OMBREX_LOG_INFO("C:\\dir\\n"); }, "INFO", "C:\\dir\\n"},
        LineCase{"Utf8Kept",
                 [] {
                     // Holds sequences of two, three and four bytes, so each multi-byte length of
                     // UTF-8 is shown to pass unchanged.
                     OMBREX_LOG_INFO("%s",
                                     "5.0.0.9 \xc3\x9cn\xc3\xaf \xce\xb2 \xe7\x89\x88\xe6\x9c\xac "
                                     "\xf0\x9f\x93\xb7");
                 },
                 "INFO",
                 "5.0.0.9 \xc3\x9cn\xc3\xaf \xce\xb2 \xe7\x89\x88\xe6\x9c\xac \xf0\x9f\x93\xb7"},
        // A lone byte, a cut sequence, an overlong form, a surrogate, a code point past U+10FFFF.
        LineCase{"InvalidUtf8AsHex",
                 [] {
                     // Each byte of a bad sequence gets its own escape, so the cut E6 91 gives
                     // \xE6\x91. The valid two-byte character at the end shows that normal
                     // handling resumes after bad input.
                     OMBREX_LOG_INFO("%s",
                                     "a\xff b\xe6\x91 c\xc0\xaf d\xed\xa0\x80 e\xf4\x90\x80\x80 "
                                     "f\xc3\xa9");
                 },
                 "INFO",
                 "a\\xFF b\\xE6\\x91 c\\xC0\\xAF d\\xED\\xA0\\x80 e\\xF4\\x90\\x80\\x80 f\xc3\xa9"},
        // NEL and CSI of the C1 controls, and the Unicode line separator.
        LineCase{"UnicodeBreaksAndControlsAsHex",
                 [] { OMBREX_LOG_INFO("%s", "a\xc2\x85 b\xc2\x9b c\xe2\x80\xa8 d\xe2\x80\xa9"); },
                 "INFO", "a\\xC2\\x85 b\\xC2\\x9B c\\xE2\\x80\\xA8 d\\xE2\\x80\\xA9"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// The same location from every macro: the file as compiled, its name after the last '/' or '\\'
// (MinGW's __FILE__ separates with '/', which log4cxx's own location does not take on Windows),
// the line and the function.
TEST(LogFacade, LocationIsTheCallersFileLineAndFunction) {
    struct Case {
        const char* function;
        int (*log)();
    };
    const Case cases[] = {{"logHere", &log_location::logHere},
                          {"logTextHere", &log_location::logTextHere},
                          {"logTextIfHere", &log_location::logTextIfHere}};
    for (const Case& c : cases) {
        LogCapture capture;
        const int line = c.log();
        const auto locations = capture.locations();
        ASSERT_EQ(locations.size(), 1u) << c.function;
        EXPECT_STREQ(locations[0].getFileName(), __FILE__) << c.function;
        EXPECT_STREQ(locations[0].getShortFileName(), "LogTest.cpp") << c.function;
        EXPECT_EQ(locations[0].getLineNumber(), line) << c.function;
        EXPECT_EQ(locations[0].getMethodName(), c.function);
    }
}

// An ASCII message as the facade writes it by definition: printable bytes kept, CR and LF as
// "\\r" and "\\n", every other control byte and DEL as "\\xHH".
std::string asciiLineByDefinition(const std::string& message) {
    // Kept as a simple loop over single bytes so that it shares no shortcut with the facade it is
    // compared with. It is meant for ASCII only: where char is signed, bytes from 0x80 up are
    // negative and would land in the control branch.
    std::string line;
    for (const char c : message) {
        // CR and LF are tested before the range check, which would otherwise turn them into \x0D
        // and \x0A.
        if (c == '\r') {
            line += "\\r";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            // An escape takes four characters and a terminator, five bytes in all, so eight are
            // enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            line += escaped;
        } else {
            line += c;
        }
    }
    return line;
}

// The facade checks eight bytes at a time whether a message is printable ASCII and can go out
// as it is: a control byte or DEL at any place of a message of any length, and in random ASCII
// messages, is still escaped, and the printable bytes next to them (' ', '~') are kept.
TEST(LogFacade, ControlBytesAreEscapedWhereverTheyStand) {
    std::vector<std::string> messages;
    // Length 26 is the whole sample text: three blocks of eight bytes and two left over. The
    // shorter lengths give every possible remainder, including messages under one block and the
    // empty one.
    for (size_t length = 0; length <= 26; ++length) {
        const std::string clean = std::string("GET /statistics.do?x=1&y=2").substr(0, length);
        messages.push_back(clean);
        for (size_t at = 0; at < length; ++at) {
            for (const char c : {'\0', '\x1F', '\x7F', '\n', '\r', '\t', ' ', '~'}) {
                std::string message = clean;
                message[at] = c;
                messages.push_back(message);
            }
        }
    }
    // The fixed seed repeats the same messages on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(1224);
    std::uniform_int_distribution<size_t> lengthOf(0, 40);
    std::uniform_int_distribution<int> asciiOf(0, 0x7F);
    for (int i = 0; i < 3000; ++i) {
        // About half of the bytes are drawn from 0x1E to 0x21, the two last control bytes and the
        // two first printable ones, where an error of one in the range check would show. The rest
        // come from all of ASCII.
        std::string message(lengthOf(random), '\0');
        for (char& c : message)
            c = static_cast<char>(asciiOf(random) < 0x40 ? 0x1E + asciiOf(random) % 4
                                                         : asciiOf(random));
        messages.push_back(message);
    }
    LogCapture capture;
    size_t mismatches = 0;
    for (const std::string& message : messages) {
        // One capture serves all messages, so it is emptied each time to leave just the current
        // line.
        capture.clear();
        Base::CSingleton<Base::details::CLog>::Instance().Info("", message, LOG4CXX_LOCATION);
        const std::vector<LogLine> lines = capture.lines();
        const std::string expected = asciiLineByDefinition(message);
        // The counter rises only on a mismatch, since && skips it otherwise. Only the first five
        // are printed, while the total is still checked at the end.
        if ((lines.size() != 1 || lines[0].message != expected) && ++mismatches <= 5)
            ADD_FAILURE() << ::testing::PrintToString(message) << " is written as "
                          << (lines.empty() ? std::string("nothing")
                                            : ::testing::PrintToString(lines[0].message));
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(LogFacade, FacadeIsOneObject) {
    auto& first = Base::CSingleton<Base::details::CLog>::Instance();
    auto& second = Base::CSingleton<Base::details::CLog>::Instance();
    EXPECT_EQ(&first, &second);
}

TEST(LogFacade, CapturesMadeAfterTheFirstLineSeeLaterLinesOnly) {
    OMBREX_LOG_INFO("before any capture");
    LogCapture outer;
    OMBREX_LOG_INFO("one");
    {
        // While both captures exist, a line goes to both: "two" appears in the inner one and in
        // the outer one. Destroying the inner capture must leave the outer one recording, which
        // "three" shows.
        LogCapture inner;
        OMBREX_LOG_ERROR("two");
        EXPECT_THAT(messagesOf(inner.lines()), ::testing::ElementsAre("two"));
    }
    OMBREX_LOG_INFO("three");
    EXPECT_THAT(messagesOf(outer.lines()), ::testing::ElementsAre("one", "two", "three"));
    // Clearing drops the recorded lines but does not stop the capture, so "four" is then the only
    // one.
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
    OMBREX_LOG_INFO("four");
    EXPECT_THAT(messagesOf(outer.lines()), ::testing::ElementsAre("four"));
}

TEST(LogFacade, LinesFromManyThreadsAreAllRecordedWhole) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) {
                // The parity of the line number picks the level, so the check below can work out
                // the expected level from the message alone.
                if (i % 2 == 0) {
                    OMBREX_LOG_INFO("thread %d line %d\nsecond half", t, i);
                } else {
                    OMBREX_LOG_ERROR("thread %d line %d\nsecond half", t, i);
                }
            }
        });
    }
    // All threads must be joined before the lines are read, or the count could miss some.
    for (auto& thread : threads) {
        thread.join();
    }

    const std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    std::set<std::string> seen;
    for (const auto& line : lines) {
        int t = -1;
        int i = -1;
        // Reads the two numbers back and rebuilds the full text from them, so a line mixed from
        // two threads does not match.
        ASSERT_EQ(std::sscanf(line.message.c_str(), "thread %d line %d", &t, &i), 2)
            << line.message;
        EXPECT_EQ(line.message,
                  "thread " + std::to_string(t) + " line " + std::to_string(i) + "\\nsecond half");
        EXPECT_EQ(line.level, i % 2 == 0 ? "INFO" : "ERROR") << line.message;
        seen.insert(line.message);
    }
    // With the count already checked, no repeats means that no line was recorded twice in place of
    // a lost one: that would still give 1600 lines but only 1599 distinct texts.
    EXPECT_EQ(seen.size(), lines.size());
}

// A client's threads often log a line or two and end. Every thread that logged must end
// cleanly (whatever the logging library keeps per thread is freed once, after its last use)
// and its line must be recorded as it was sent.
TEST(LogFacade, ThreadsThatLoggedAndEndedLeaveEveryLineWhole) {
    constexpr int kRounds = 25;
    constexpr int kThreadsEach = 16;
    LogCapture capture;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts 16 new threads and joins them before the next, so 400 threads in all
        // log a single line and end while the same capture stays in place.
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreadsEach; ++t)
            threads.emplace_back([round, t] {
                if (t % 2 == 0) {
                    OMBREX_LOG_INFO("round %d thread %d ends", round, t);
                } else {
                    OMBREX_LOG_ERROR("round %d thread %d ends", round, t);
                }
            });
        for (auto& thread : threads)
            thread.join();
    }

    const std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRounds * kThreadsEach));
    std::set<std::string> seen;
    for (const auto& line : lines) {
        int round = -1;
        int t = -1;
        ASSERT_EQ(std::sscanf(line.message.c_str(), "round %d thread %d", &round, &t), 2)
            << line.message;
        EXPECT_EQ(line.level, t % 2 == 0 ? "INFO" : "ERROR") << line.message;
        seen.insert(line.message);
    }
    EXPECT_EQ(seen.size(), lines.size());
}

}  // namespace
