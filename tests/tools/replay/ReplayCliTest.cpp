// ombrex-replay as a child process: checking of scenarios and the command line, and the
// counting of reports that no service answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StandardErrorLog.h"
#include "tests/tools/replay/ReplayOutput.h"

namespace ombrex::test {
namespace {

using namespace std::chrono_literals;

// Handed by replay() to each child it starts, so a child that gets no answer gives up well within
// the 60 s that replay() waits for it.
const EnvironmentChanges kShortTimeouts = {{"OMBREX_HTTP_CONNECT_TIMEOUT_MS", "300"},
                                           {"OMBREX_HTTP_TIMEOUT_MS", "800"}};

// Runs the tool to its end and collects its exit code and both output streams. The callers look at
// finished before they trust the rest, because a run cut off at 60 s says nothing about the tool's
// own exit code.
ChildResult replay(const std::vector<std::string>& args) {
    return runChild(OMBREX_REPLAY_PATH, args, kShortTimeouts, 60s);
}

// Lines 1-3 would send two reports if anything ran before the whole file was checked.
const char kPreamble[] =
    "addMaster cam-01 1\n"
    "addSub cam-01 sdk-7f3a 11 0\n"
    "reportMaster cam-01\n";

TEST(ReplayCli, BadScenarioLineStopsBeforeAnyCall) {
    struct Case {
        const char* line;
        const char* message;
    };
    // The messages are fragments looked up inside the error line, so some stop before its end. In
    // the updateBase case with five arguments the quoted "CAM A1" counts as one: cam-02, CAM A1,
    // 1, 2 and 3. If quotes did not group words, the count would be 6.
    const Case cases[] = {
        {"startPreview cam-02 1", "unknown command 'startPreview'"},
        {"addSub cam-02 sdk-7f3a 11", "addSub takes 4 arguments, got 3"},
        {"updateBase cam-02 \"CAM A1\" 1 2 3", "updateBase takes 4 arguments, got 5"},
        {"updateFlow cam-02 12MB", "updateFlow: BYTES '12MB' is not a 32-bit signed decimal"},
        {"addReprDevice CAM-A1-000123 -1", "addReprDevice: CHANNEL '-1' is not a 32-bit unsigned"},
        {"sleep 9999999999", "sleep: MS '9999999999' is not a number of milliseconds"},
        {"updateBase cam-02 \"CAM-A1-000123 1 0", "unterminated quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        const std::string file =
            dir.write("bad.scenario", std::string(kPreamble) + c.line + "\nreleaseManager\n");
        // A new listener for each case, so a connection made in one case cannot be mistaken for
        // one made in another.
        ListeningPort service;

        const ChildResult r = replay({"--verbose", "--service", service.baseUrl(), file});

        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");  // no summary: nothing ran
        // Only the message: with --verbose, any library log line would show here too.
        const std::vector<std::string> lines = linesOf(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means "begins with". The other tests here use the same form for prefixes.
        EXPECT_EQ(lines[0].rfind("ombrex-replay: " + file + ":4: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        EXPECT_FALSE(service.connectionAttempted());
    }
}

TEST(ReplayCli, ListsTheProblemsOfEveryFileInOrder) {
    ScratchDir dir;
    const std::string first = dir.write("a.scenario",
                                        "# first file\n"
                                        "addMaster cam-01\n"
                                        "addMaster cam-01 1\n"
                                        "updateR cam-01 x\n");
    const std::string second = dir.write("b.scenario", "\n\nreportmaster cam-01\n");
    ListeningPort service;

    const ChildResult r = replay({"--service", service.baseUrl(), first, second});

    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = linesOf(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    const std::string self = "ombrex-replay: ";
    EXPECT_EQ(lines[0].rfind(self + first + ":2: addMaster takes 2 arguments, got 1", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind(self + first + ":4: updateR: R 'x' is not", 0), 0u) << lines[1];
    // Compared whole, unlike the two prefixes above, so nothing may follow the command name. The
    // lower-case m is enough to make the command unknown.
    EXPECT_EQ(lines[2], self + second + ":3: unknown command 'reportmaster'");
    EXPECT_FALSE(service.connectionAttempted());
}

TEST(ReplayCli, BadCommandLinesExitWithStatus2) {
    ScratchDir dir;
    // A valid scenario, so in the cases that name it only the command line can be the cause of the
    // failure.
    const std::string good = dir.write("good.scenario", kPreamble);
    // The message is a std::string because the last case builds its text from dir.path(); a plain
    // pointer into that temporary would dangle once the array is initialised.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A threads value of 0 is refused although it is a number, and --service as the last argument
    // has no value to take. The messages ending in a newline also pin where the error line ends.
    const Case cases[] = {
        {{}, "ombrex-replay: no scenario file given"},
        {{"--threads", "0", good}, "ombrex-replay: --threads wants a whole number"},
        {{"--repeat", "many", good}, "ombrex-replay: --repeat wants a whole number"},
        {{"--fast", good}, "ombrex-replay: unknown option --fast. Try 'ombrex-replay --help'.\n"},
        {{"-x", good}, "ombrex-replay: unknown option -x. Try 'ombrex-replay --help'.\n"},
        {{good, "--service"}, "ombrex-replay: --service wants a value"},
        {{good}, "ombrex-replay: --service is missing: the base address of the statistics"},
        {{"--service", "http://127.0.0.1:9", dir.path() + "/missing.scenario"},
         "ombrex-replay: " + dir.path() + "/missing.scenario: cannot open: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ChildResult r = replay(c.args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
}

TEST(ReplayCli, HelpVersionAndCheckMakeNoCall) {
    for (const char* flag : {"--help", "-h"}) {
        const ChildResult help = replay({flag});
        ASSERT_TRUE(help.finished);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("Usage: ombrex-replay", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
    const ChildResult version = replay({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "ombrex-replay " OMBREX_VERSION "\n");

    ScratchDir dir;
    // The three calls of kPreamble and the sleep make four, the number that --check prints below.
    const std::string file = dir.write("good.scenario", std::string(kPreamble) + "sleep 5\n");
    ListeningPort service;
    // A service address is given and the scenario contains reports, so a run that did not stop
    // after checking would connect to the listener.
    const ChildResult check =
        replay({"--check", "--verbose", "--service", service.baseUrl(), file});
    ASSERT_TRUE(check.finished);
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.out, "4 calls checked\n");
    EXPECT_EQ(check.err, "");
    EXPECT_FALSE(service.connectionAttempted());
}

// A --service that is used as given but unlikely to be meant is warned about; the replay runs.
TEST(ReplayCli, WarnsAboutAnUnlikelyServiceAddress) {
    ScratchDir dir;
    // A scenario that only sleeps sends no report, so the exit status stays 0 whatever the address
    // is.
    const std::string file = dir.write("none.scenario", "sleep 1\n");
    const struct {
        std::string service;
        const char* warning;
    } cases[] = {
        {"http://127.0.0.1:9", nullptr},
        {"https://stats.example:8443/base", nullptr},
        {"ftp://127.0.0.1:9", "is not an http:// or https:// address"},
        {"127.0.0.1:9", "is not an http:// or https:// address"},
        {"http://127.0.0.1:9/", "ends in '/'"},
        {"http://127.0.0.1:9/x?a=1", "holds '?'"},
        {"http://127.0.0.1:9/#top", "holds '#'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        const ChildResult r = replay({"--service", c.service, file});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (c.warning == nullptr) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind("ombrex-replay: warning: --service '" + c.service + "' ", 0), 0u)
                << r.err;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
            // One newline means one warning line, even for an address that holds both '?' and a
            // path.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// A --service holding credentials: its warning and the library's lines show the user
// information as "***", and no output holds the user, token or password text.
TEST(ReplayCli, ServiceCredentialsAreMaskedInEveryLine) {
    ScratchDir dir;
    const std::string file = dir.write("one.scenario",
                                       "addMaster cam-01 1\n"
                                       "updateBase cam-01 CAM-A1-000123 1 0\n"
                                       "reportMaster cam-01\n");
    // The report has to fail here: that gives exit status 1 and, with --verbose, makes the library
    // log the address it used.
    const RefusedPort refused;
    ASSERT_TRUE(refused.ready());
    const std::string host = "127.0.0.1:" + std::to_string(refused.port());
    // Each address would draw a warning even without credentials, so the masking can be seen in
    // that line too. The first has a user part with no password, the second keeps its leading
    // space in front of the masked text, and in the third the password and user name turn up again
    // in the path and query, where they must also become "***".
    const struct {
        std::string service;
        std::string shown;
        std::vector<std::string> secrets;
    } cases[] = {
        {"http://TOK3N-9f2c@" + host + "/", "http://***@" + host + "/", {"TOK3N-9f2c"}},
        {" http://operator7:s3cret-81@" + host, " http://***@" + host, {"operator7", "s3cret-81"}},
        {"http://operator7:s3cret-81@" + host + "/s3cret-81?tenant=operator7",
         "http://***@" + host + "/***?tenant=***",
         {"operator7", "s3cret-81"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const ChildResult r = replay({"--verbose", "--service", c.service, file});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.rfind("ombrex-replay: warning: --service '" + c.shown + "' ", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find("DCLog report info: " + c.shown), std::string::npos) << r.err;
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
        }
    }
}

// cam-01 sends two subs and its master, which makes three sent and three failed. cam-02 is opened
// once, as its second addMaster adds no preview, and is never closed by the scenario, so its
// master counts as expected but not as sent: 4 against 3.
TEST(ReplayCli, ReportsNobodyAnswersCountAsFailed) {
    ScratchDir dir;
    const std::string file = dir.write("unanswered.scenario",
                                       "addMaster cam-01 1\n"
                                       "updateBase cam-01 CAM-A1-000123 1 0\n"
                                       "addSub cam-01 sdk-7f3a 11 -2\n"
                                       "addSub cam-01 sdk-7f3a 11 0\n"
                                       "reportMaster cam-01\n"
                                       "addMaster cam-02 1\n"
                                       "addMaster cam-02 1\n"  // already open: no preview
                                       "updateBase cam-02 NVR-B2-004711-LEFT-OPEN 2 0\n");
    const RefusedPort refused;
    ASSERT_TRUE(refused.ready());
    const std::string service = refused.baseUrl();

    const ChildResult r = replay({"--verbose", "--service", service, file});

    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    const auto summary = parseSummary(r.out);
    ASSERT_TRUE(summary) << r.out;
    EXPECT_EQ(summary->previews, 2u);
    EXPECT_EQ(summary->expected, 4u);  // two subs, two previews
    EXPECT_EQ(summary->sent, 3u);      // cam-02 is still open when the run ends
    EXPECT_EQ(summary->accepted, 0u);
    EXPECT_EQ(summary->failed, 3u);
    EXPECT_EQ(summary->remark, ", 1 still open (sent at exit)");
    // Why they failed: the first found nobody listening, the two after it were held back.
    EXPECT_NE(r.out.find("failed reports by reason:\n"
                         "  2  no answer, state 0: not sent: the service gave no answer to a "
                         "recent request ("),
              std::string::npos)
        << r.out;
    // With the 2 above, this 1 makes up the three failed reports. The newline in front ties the
    // count to the start of a line.
    EXPECT_NE(r.out.find("\n  1  no answer, state 0: "), std::string::npos) << r.out;
    // The preview left open is reported while the process exits, and its lines still show.
    bool leftOpenReported = false;
    // Both texts must stand in the same line: a zero return logged for cam-01 must not pass for
    // the report of cam-02, which is recognised by its serial.
    for (const std::string& line : linesOf(r.err)) {
        if (line.find("dcLogInfo ret: 0") != std::string::npos &&
            line.find("sn=NVR-B2-004711-LEFT-OPEN") != std::string::npos) {
            leftOpenReported = true;
        }
    }
    EXPECT_TRUE(leftOpenReported) << r.err;
}

// The progress line is redrawn in place on a terminal, never a line of its own, and blanked out
// before the summary; into a pipe or a file it is not written at all.
TEST(ReplayCli, LongRunShowsAProgressLineOnATerminalOnly) {
    ScratchDir dir;
    // Long enough for a progress line to be drawn, and without reports, so the counts in that line
    // stay at 0 and the service address is not needed.
    const std::string file = dir.write("slow.scenario", "sleep 2300\n");
    const std::vector<std::string> args = {"--service", "http://127.0.0.1:9", file};

    const TerminalResult onTerminal = runWithTerminalStandardError(OMBREX_REPLAY_PATH, args);
    ASSERT_EQ(onTerminal.exitCode, 0) << onTerminal.err;
    const std::string& err = onTerminal.err;
    EXPECT_NE(err.find("\r0/1 runs, 0 reports, 0 accepted, 0 failed, "), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    // Stops the test before back(), which is undefined on an empty string.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\r');
    // If the output ends in "2 s", a carriage return, blanks and another carriage return, this
    // finds the space before the s. Adding 2 steps over both characters, and from there on only
    // blanks and carriage returns may follow, which shows that the text was wiped.
    const size_t lastText = err.rfind(" s");  // the end of the last progress text
    ASSERT_NE(lastText, std::string::npos) << err;
    EXPECT_EQ(err.find_first_not_of(" \r", lastText + 2), std::string::npos) << err;

    // The same arguments with standard error captured through a pipe: the summary still appears on
    // standard output, while standard error stays empty.
    const ChildResult intoPipe = replay(args);
    ASSERT_TRUE(intoPipe.finished);
    EXPECT_EQ(intoPipe.exitCode, 0);
    EXPECT_EQ(intoPipe.err, "");
    const auto summary = parseSummary(intoPipe.out);
    ASSERT_TRUE(summary) << intoPipe.out;
    EXPECT_EQ(summary->sent, 0u);
}

// A --repeat whose sleeps add up to 10 s or more is said before the replay starts, with the
// least time it takes; shorter ones say nothing.
TEST(ReplayCli, LongSleepsAreEstimatedBeforeTheReplay) {
    ScratchDir dir;
    // One run sleeps 40 + 60 = 100 ms. Repeated 99 times that is 9.9 s, just under the limit, and
    // 100 times it is exactly 10 s, which already warns.
    const std::string file = dir.write("sleepy.scenario", "sleep 40\nsleep 60\n");
    struct Case {
        const char* repeat;
        const char* warning;  // null: none
    };
    const Case cases[] = {
        {"99", nullptr},
        {"100",
         "ombrex-replay: warning: the scenario sleeps 0.100 s per run: with --repeat 100 the "
         "replay takes at least 10 s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeat);
        // The estimate is given under --check as well, so the test sees the warning without
        // waiting the 10 s.
        const ChildResult r = replay({"--check", "--repeat", c.repeat, file});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, c.warning ? c.warning : "");
    }
}

}  // namespace
}  // namespace ombrex::test
