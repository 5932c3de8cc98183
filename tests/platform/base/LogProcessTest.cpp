// Runs the facade in fresh processes (base_log_child): its first set-up, its configuration
// from the environment, and the lines that static objects log while the process exits.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StandardErrorLog.h"

namespace {

using ombrex::test::ChildResult;
using ombrex::test::countOccurrences;
using ombrex::test::EnvironmentChanges;
using ombrex::test::linesOf;
using ombrex::test::malformedLines;
using ombrex::test::runChild;
using ombrex::test::ScratchDir;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr std::chrono::seconds kTimeout{10};

// The child's environment: no log4cxx configuration unless a case sets one.
EnvironmentChanges cleanEnvironment() {
    return {{"LOG4CXX_CONFIGURATION", std::nullopt}, {"OMBREX_LOG_CONFIG", std::nullopt}};
}

ChildResult runMode(const std::string& mode, const EnvironmentChanges& environment) {
    return runChild(OMBREX_BASE_LOG_CHILD, {mode}, environment, kTimeout);
}

void expectCleanExit(const ChildResult& result) {
    ASSERT_TRUE(result.finished) << "killed after the time-out; stderr:\n" << result.err;
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << "; stderr:\n"
                               << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

std::string stderrProperties(const std::string& prefix, const std::string& extra = "") {
    return "log4j.rootLogger=INFO, cfg\n"
           "log4j.appender.cfg=org.apache.log4j.ConsoleAppender\n"
           "log4j.appender.cfg.Target=System.err\n"
           "log4j.appender.cfg.layout=org.apache.log4j.PatternLayout\n"
           "log4j.appender.cfg.layout.ConversionPattern=" +
           prefix + " %p %m%n\n" + extra;
}

const char kStderrXml[] = R"(<?xml version="1.0" encoding="UTF-8" ?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="xml" class="org.apache.log4j.ConsoleAppender">
    <param name="Target" value="System.err"/>
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="XML %p %m%n"/>
    </layout>
  </appender>
  <root>
    <priority value="info"/>
    <appender-ref ref="xml"/>
  </root>
</log4j:configuration>
)";

// The console appender the facade adds by itself: time, level, thread, file:line, message.
const char kDefaultInfoLine[] =
    "(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} INFO +\\[[^]]+\\] "
    "[^ ]*LogChild\\.cpp:[0-9]+ - main info 1\n";
const char kDefaultErrorLine[] =
    "(^|\n)[0-9-]+ [0-9:,]+ ERROR +\\[[^]]+\\] [^ ]*LogChild\\.cpp:[0-9]+ - main error 2\n";

TEST(LogSetUp, WithoutConfigurationLinesGoToStandardErrorWithTheirLocation) {
    const ChildResult result = runMode("plain", cleanEnvironment());
    expectCleanExit(result);
    EXPECT_THAT(result.err, ContainsRegex(kDefaultInfoLine));
    EXPECT_THAT(result.err, ContainsRegex(kDefaultErrorLine));
    EXPECT_EQ(countOccurrences(result.err, "main info 1"), 1u) << result.err;
    EXPECT_EQ(result.out, "");
}

// The facade's appender works a line's date and time out once a second: a line logged in a
// later second shows that second. The child runs in UTC; each line's time lies between the
// clock readings the child took around it.
TEST(LogSetUp, EachLineShowsTheSecondItWasLoggedIn) {
    EnvironmentChanges environment = cleanEnvironment();
    environment["TZ"] = std::string("UTC0");
    const ChildResult result = runMode("seconds", environment);
    expectCleanExit(result);
    const std::vector<std::string> brackets = linesOf(result.out);
    ASSERT_EQ(brackets.size(), 2u) << result.out;
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const std::string tail = " - second " + std::to_string(n) + "\n";
        const size_t end = result.err.find(tail);
        ASSERT_NE(end, std::string::npos) << result.err;
        const size_t begin =
            result.err.rfind('\n', end) == std::string::npos ? 0 : result.err.rfind('\n', end) + 1;
        std::tm shown{};
        ASSERT_NE(strptime(result.err.c_str() + begin, "%Y-%m-%d %H:%M:%S", &shown), nullptr)
            << result.err.substr(begin, end - begin);
        const long long stamp = static_cast<long long>(timegm(&shown));
        long long before = 0, after = 0;
        ASSERT_EQ(
            std::sscanf(brackets[static_cast<size_t>(n - 1)].c_str(), "%lld %lld", &before, &after),
            2);
        EXPECT_GE(stamp, before) << result.err;
        EXPECT_LE(stamp, after) << result.err;
    }
}

struct ConfigCase {
    const char* name;
    const char* variable;  // the environment variable that names the file
    const char* suffix;
    std::string content;
    std::vector<std::string> present;  // each exactly once on standard error
    std::vector<std::string> absent;
};

class LogConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(LogConfigTest, NamedFileDecidesWhereLinesGo) {
    const ConfigCase& c = GetParam();
    const ScratchDir dir;
    EnvironmentChanges environment = cleanEnvironment();
    environment[c.variable] = dir.write(std::string("log") + c.suffix, c.content);

    const ChildResult result = runMode("plain", environment);
    expectCleanExit(result);
    for (const auto& text : c.present) {
        EXPECT_EQ(countOccurrences(result.err, text), 1u) << text << "\nin:\n" << result.err;
    }
    for (const auto& text : c.absent) {
        EXPECT_THAT(result.err, Not(HasSubstr(text)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LogConfigTest,
    ::testing::Values(ConfigCase{"Log4cxxOwnVariable",
                                 "LOG4CXX_CONFIGURATION",
                                 ".properties",
                                 stderrProperties("CFG"),
                                 {"CFG INFO main info 1\n", "CFG ERROR main error 2\n"},
                                 {"LogChild.cpp"}},
                      ConfigCase{"OmbrexProperties",
                                 "OMBREX_LOG_CONFIG",
                                 ".properties",
                                 stderrProperties("OMB"),
                                 {"OMB INFO main info 1\n", "OMB ERROR main error 2\n"},
                                 {"LogChild.cpp"}},
                      ConfigCase{"OmbrexXml",
                                 "OMBREX_LOG_CONFIG",
                                 ".xml",
                                 kStderrXml,
                                 {"XML INFO main info 1\n", "XML ERROR main error 2\n"},
                                 {"LogChild.cpp"}},
                      ConfigCase{"OmbrexLevelIsHonoured",
                                 "OMBREX_LOG_CONFIG",
                                 ".properties",
                                 stderrProperties("OMB", "log4j.logger.ombrex=ERROR\n"),
                                 {"OMB ERROR main error 2\n"},
                                 {"main info 1"}}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(LogSetUp, MissingOmbrexConfigFileFallsBackToStandardError) {
    EnvironmentChanges environment = cleanEnvironment();
    environment["OMBREX_LOG_CONFIG"] = ::testing::TempDir() + "ombrex_no_such_config.properties";
    const ChildResult result = runMode("plain", environment);
    expectCleanExit(result);
    EXPECT_THAT(result.err, ContainsRegex(kDefaultInfoLine));
    EXPECT_THAT(result.err, ContainsRegex(kDefaultErrorLine));
}

// The facade's own appender keeps each line whole while many threads log long lines at once.
// `err` holds the lines of the child's "threads" mode, each whole.
void expectWholeThreadLines(const std::string& err) {
    const std::vector<std::string> lines = linesOf(err);
    ASSERT_THAT(lines, SizeIs(8u * 200u));
    EXPECT_THAT(malformedLines(err), IsEmpty());
    for (const std::string& line : lines) {
        int t = -1;
        int i = -1;
        const size_t message = line.find(" - thread ");
        ASSERT_NE(message, std::string::npos) << line.substr(0, 200);
        ASSERT_EQ(std::sscanf(line.c_str() + message, " - thread %d line %d", &t, &i), 2);
        const std::string expected = " - thread " + std::to_string(t) + " line " +
                                     std::to_string(i) + " " +
                                     std::string(5000 + i, static_cast<char>('a' + t)) + "|";
        ASSERT_EQ(line.substr(message), expected);
    }
}

TEST(LogSetUp, LinesFromManyThreadsReachStandardErrorWhole) {
    const ChildResult result = runMode("threads", cleanEnvironment());
    expectCleanExit(result);
    expectWholeThreadLines(result.err);
}

// Standard error a pipe: each line longer than the pipe's atomic write, often into a full pipe.
TEST(LogSetUp, LinesFromManyThreadsReachAFullPipeWhole) {
    const ChildResult result = runMode("threads-pipe", cleanEnvironment());
    expectCleanExit(result);
    expectWholeThreadLines(result.out);
}

// The process's locale is "C" (no setlocale), under which log4cxx's own console appender would
// write every byte of 0x80 and above as '?'. Each message is one line of valid UTF-8 with its
// UTF-8 text unchanged, also at exit, and no line can be forged.
TEST(LogSetUp, HostileMessagesAreOneValidUtf8LineEachUnderTheCLocale) {
    EnvironmentChanges environment = cleanEnvironment();
    environment["LC_ALL"] = "C";
    const ChildResult result = runMode("hostile", environment);
    expectCleanExit(result);
    EXPECT_THAT(malformedLines(result.err), IsEmpty()) << result.err;
    EXPECT_THAT(linesOf(result.err), SizeIs(7u)) << result.err;
    EXPECT_THAT(
        result.err,
        HasSubstr(" - version 5.0.0.9 \xc3\x9cn\xc3\xaf \xce\xb2 \xe7\x89\x88\xe6\x9c\xac\n"));
    EXPECT_THAT(result.err, HasSubstr(" - invalid \\xFF\\xE6\\x91 end\n"));
    EXPECT_THAT(result.err, HasSubstr(" - escape \\x1B[31mred\\x1B[0m\\x07\n"));
    EXPECT_THAT(result.err, HasSubstr(" - nul a\\x00b end\n"));
    EXPECT_THAT(result.err, HasSubstr(" - breaks a\\r\\nFORGED line\\nFORGED line\n"));
    EXPECT_THAT(result.err,
                ContainsRegex(" WARN  \\[[^]]+\\] [^ ]*LogChild\\.cpp:[0-9]+ - separators "
                              "\\\\xC2\\\\x85 \\\\xE2\\\\x80\\\\xA8 end\n"));
    EXPECT_THAT(result.err, HasSubstr(" - early exit \\xFF\\x1B[0m \xc3\x9c\\r\\nend\n"));
}

// A configuration path with a line break in it is not used, whether it names no file or a file
// log4cxx cannot parse (log4cxx would write the path into its own error line as it is): the
// facade's warning shows it on one line, and the lines go to standard error.
TEST(LogSetUp, ConfigPathWithALineBreakForgesNoLine) {
    const ScratchDir dir;
    const std::string broken = dir.write("log.xml\nFORGED line", "<log4j:configuration");
    const std::string missing = dir.file("no_such.properties\nFORGED line");
    for (const std::string& path : {missing, broken}) {
        SCOPED_TRACE(path);
        EnvironmentChanges environment = cleanEnvironment();
        environment["OMBREX_LOG_CONFIG"] = path;
        const ChildResult result = runMode("plain", environment);
        expectCleanExit(result);
        for (const std::string& line : linesOf(result.err)) {
            EXPECT_NE(line.rfind("FORGED", 0), 0u) << result.err;
        }
        EXPECT_THAT(result.err,
                    HasSubstr("OMBREX_LOG_CONFIG=\"" + path.substr(0, path.size() - 12) +
                              "\\nFORGED line\" holds a control character, not used; "
                              "lines go to standard error\n"));
        EXPECT_THAT(result.err, ContainsRegex(kDefaultInfoLine));
    }
}

struct RefusedConfigCase {
    const char* name;
    std::string path;     // OMBREX_LOG_CONFIG, relative to a scratch folder
    bool file;            // the path names a file of valid configuration
    bool hostConfigured;  // LOG4CXX_CONFIGURATION names a configuration with a "CFG" prefix
    std::string shown;    // the path as the warning shows it, relative to the folder
    std::string reason;   // the warning after the path, to the line's end
};

class RefusedLogConfigTest : public ::testing::TestWithParam<RefusedConfigCase> {};

// An OMBREX_LOG_CONFIG that is not used is said once, by a Warn line of the facade (not by
// log4cxx's own warning, which a host never sees in its appenders), with the value escaped as
// every logged value is and what is used instead; the lines then go where that says.
TEST_P(RefusedLogConfigTest, RefusalIsOneWarnLineOfTheFacade) {
    const RefusedConfigCase& c = GetParam();
    const ScratchDir dir;
    EnvironmentChanges environment = cleanEnvironment();
    environment["OMBREX_LOG_CONFIG"] =
        c.file ? dir.write(c.path, stderrProperties("OMB")) : dir.file(c.path);
    if (c.hostConfigured)
        environment["LOG4CXX_CONFIGURATION"] =
            dir.write("host.properties", stderrProperties("CFG"));
    const ChildResult result = runMode("plain", environment);
    expectCleanExit(result);

    const std::string warning =
        "OMBREX_LOG_CONFIG=\"" + dir.file(c.shown) + "\" " + c.reason + "\n";
    EXPECT_EQ(countOccurrences(result.err, "OMBREX_LOG_CONFIG"), 1u) << result.err;
    EXPECT_EQ(countOccurrences(result.err, "log4cxx:"), 0u) << result.err;
    if (c.hostConfigured) {
        EXPECT_THAT(result.err, HasSubstr("CFG WARN " + warning)) << result.err;
        EXPECT_THAT(result.err, HasSubstr("CFG INFO main info 1\n"));
    } else {
        EXPECT_THAT(result.err, ContainsRegex("(^|\n)[0-9-]+ [0-9:,]+ WARN  \\[[^]]+\\] "
                                              "[^ ]*Log\\.cpp:[0-9]+ - OMBREX_LOG_CONFIG="))
            << result.err;
        EXPECT_THAT(result.err, HasSubstr(" - " + warning)) << result.err;
        EXPECT_THAT(result.err, ContainsRegex(kDefaultInfoLine));
        EXPECT_THAT(malformedLines(result.err), IsEmpty());
    }
}

const char kFallsBack[] = "not used; lines go to standard error";
const char kHostApplies[] = "not used; log4cxx's configuration as it stands applies";

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedLogConfigTest,
    ::testing::Values(
        RefusedConfigCase{"NoSuchFile", "no_such.properties", false, false, "no_such.properties",
                          std::string("names no readable file, ") + kFallsBack},
        RefusedConfigCase{"Folder", ".", false, false, ".",
                          std::string("names no readable file, ") + kFallsBack},
        RefusedConfigCase{"NotUtf8", "no_such\xff.properties", false, false,
                          "no_such\\xFF.properties",
                          std::string("names no readable file, ") + kFallsBack},
        RefusedConfigCase{"TabInAFilesName", "log\t.properties", true, false, "log\\x09.properties",
                          std::string("holds a control character, ") + kFallsBack},
        RefusedConfigCase{"HostConfigured", "no_such.properties", false, true, "no_such.properties",
                          std::string("names no readable file, ") + kHostApplies},
        RefusedConfigCase{"HostConfiguredLineBreak", "log\nFORGED.properties", true, true,
                          "log\\nFORGED.properties",
                          std::string("holds a control character, ") + kHostApplies}),
    [](const ::testing::TestParamInfo<RefusedConfigCase>& info) { return info.param.name; });

TEST(LogSetUp, HostAppenderIsUsedAndNoSecondOneIsAdded) {
    const ChildResult result = runMode("host-config", cleanEnvironment());
    expectCleanExit(result);
    EXPECT_EQ(countOccurrences(result.err, "main info 1"), 1u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("HOST INFO main info 1\n"));
}

// A line the facade's own appender writes ends in " - message"; the host's appenders write
// "HOST INFO message" and "SECOND INFO message". After each change the next line reaches
// exactly the appenders log4cxx would hand it to.
TEST(LogSetUp, HostChangesToTheConfigurationApplyFromTheNextLine) {
    const ChildResult result = runMode("host-changes", cleanEnvironment());
    expectCleanExit(result);
    EXPECT_EQ(result.out, "");
    struct Step {
        const char* message;
        size_t own;     // lines in the facade's own format
        size_t host;    // "HOST " lines
        size_t second;  // "SECOND " lines
    };
    const Step steps[] = {
        {"step 1 own appender", 1, 0, 0},        {"step 2 root appender", 1, 1, 0},
        {"step 3 additivity off", 1, 0, 0},      {"step 4 second appender", 1, 0, 1},
        {"step 5 second removed", 1, 0, 0},      {"step 6 filter denies", 0, 0, 0},
        {"step 7 under the threshold", 0, 0, 0}, {"step 7 at the threshold", 1, 0, 0},
        {"step 8 own removed", 0, 0, 0},         {"step 9 own added again", 1, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message);
        const std::string message = step.message;
        EXPECT_EQ(countOccurrences(result.err, " - " + message + "\n"), step.own) << result.err;
        if (step.own > 0) {
            EXPECT_THAT(result.err,
                        ContainsRegex("(^|\n)[0-9-]+ [0-9:,]+ (INFO |ERROR) \\[[^]]+\\] "
                                      "[^ ]*LogChild\\.cpp:[0-9]+ - " +
                                      message + "\n"));
        }
        EXPECT_EQ(countOccurrences(result.err, "HOST INFO " + message + "\n"), step.host);
        EXPECT_EQ(countOccurrences(result.err, "SECOND INFO " + message + "\n"), step.second);
        EXPECT_EQ(countOccurrences(result.err, message), step.own + step.host + step.second);
    }
}

struct CaptureCase {
    const char* mode;
    std::string expected;
};

class LogCaptureProcessTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(LogCaptureProcessTest, CaptureSeesEveryLineWhetherMadeBeforeOrAfterTheFirst) {
    const ChildResult result = runMode(GetParam().mode, cleanEnvironment());
    expectCleanExit(result);
    EXPECT_EQ(result.out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Order, LogCaptureProcessTest,
    ::testing::Values(CaptureCase{"capture-first", "INFO|first info\nERROR|first error\n"},
                      CaptureCase{"capture-after", "INFO|after info\nERROR|after error\n"}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) {
        std::string name = info.param.mode;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

struct ExitCase {
    const char* mode;
    std::vector<std::string> tags;  // the static objects whose exit-time lines must appear
};

class LogAtExitTest : public ::testing::TestWithParam<ExitCase> {};

// Static objects log while the process exits, some after log4cxx has torn itself down. Every
// run must end promptly and cleanly, and each line must reach standard error exactly once.
TEST_P(LogAtExitTest, StaticDestructorsLogAndTheProcessExitsCleanly) {
    constexpr int kRuns = 10;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const ChildResult result = runMode(GetParam().mode, cleanEnvironment());
        expectCleanExit(result);
        for (const auto& tag : GetParam().tags) {
            EXPECT_THAT(result.err,
                        ContainsRegex("(^|\n)[^\n]*INFO [^\n]*LogChild\\.cpp:[0-9]+ - " + tag +
                                      " exit info\n"));
            EXPECT_THAT(result.err,
                        ContainsRegex("(^|\n)[^\n]*WARN [^\n]*LogChild\\.cpp:[0-9]+ - " + tag +
                                      " exit warning\n"));
            EXPECT_THAT(result.err,
                        ContainsRegex("(^|\n)[^\n]*ERROR [^\n]*LogChild\\.cpp:[0-9]+ - " + tag +
                                      " exit error\\\\r\\\\nend\n"));
            EXPECT_EQ(countOccurrences(result.err, tag + " exit info"), 1u) << result.err;
        }
        EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
        if (HasFailure()) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, LogAtExitTest,
    ::testing::Values(ExitCase{"exit-after", {"early"}},   // static built before the first line
                      ExitCase{"exit-only", {"early"}},    // its line is the process's first
                      ExitCase{"host-config", {"early"}},  // the host set up log4cxx first
                      ExitCase{"late-static", {"late", "early"}}),
    [](const ::testing::TestParamInfo<ExitCase>& info) {
        std::string name = info.param.mode;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

}  // namespace
