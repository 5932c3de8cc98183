// ombrex-collector as a child process: its JSON lines, its printed reports, its fault options,
// its totals on SIGINT/SIGTERM and its command line.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/tools/collector/ReportSamples.h"

namespace ombrex::test {
namespace {

using namespace std::chrono_literals;
using collector::Params;

constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 10s;

// Wall-clock milliseconds since the epoch, so that they can be compared with the "time" another
// process writes; the steady clock has no agreed starting point.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Cuts the text at its line breaks: "a\nb\n" gives a and b, a blank line gives an empty string, an
// empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    // After the loop, start stands just behind the last break. For "a\nb" that is 2 while the size
    // is 3, so a half-written last line fails the test.
    EXPECT_EQ(start, text.size()) << "last line without a line break";
    return out;
}

// Makes a new client, and so a new connection, per call. The result is false when no HTTP answer
// came; an answer with an error status is still true, so callers check the status themselves.
httplib::Result get(int port, const Params& params) {
    httplib::Client client("127.0.0.1", port);
    client.set_url_encode(false);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client.Get(("/statistics.do?" + queryOf(params)).c_str());
}

// The collector started with `args` on a free port. The test fails (and the child is killed)
// when it does not announce its address.
class Running {
  public:
    // ASSERT macros return from a void function and cannot be used in a constructor. A failure is
    // just recorded here, so a test has to check port() > 0 before it sends anything.
    explicit Running(std::vector<std::string> args)
        : child_(OMBREX_COLLECTOR_PATH, withListen(args)) {
        port_ = child_.waitForListening(kStartTimeout);
        EXPECT_GT(port_, 0) << child_.out() << child_.err();
    }
    int port() const { return port_; }
    ChildProgram& child() { return child_; }

  private:
    static std::vector<std::string> withListen(std::vector<std::string> args) {
        args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
        return args;
    }
    ChildProgram child_;
    int port_ = 0;
};

// Turns a JSON array of two-element arrays into Params in the same order, repeated keys included.
// A null array, as from a missing member, gives an empty result, which the caller's comparison has
// to catch.
Params pairsOf(const cJSON* array) {
    Params pairs;
    const cJSON* pair = nullptr;
    cJSON_ArrayForEach(pair, array) {
        const cJSON* key = cJSON_GetArrayItem(pair, 0);
        const cJSON* value = cJSON_GetArrayItem(pair, 1);
        if (cJSON_IsString(key) && cJSON_IsString(value)) {
            pairs.emplace_back(key->valuestring, value->valuestring);
        } else {
            ADD_FAILURE() << "a pair that is not two strings";
        }
    }
    return pairs;
}

TEST(CollectorProgram, AppendsEveryReportAsAJsonLineInOrder) {
    ScratchDir dir;
    const std::string out = dir.file("reports.jsonl");
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the child opens it. Truncating instead of appending would lose it.
    std::ofstream(out) << "{\"earlier\":true}\n";

    Running collector({"--out", out});
    ASSERT_GT(collector.port(), 0);
    const std::vector<Params> sent = {masterReport(), subReport(), withTable(subReport(), "x"),
                                      withTable(masterReport(), "6917_video_preview_sub")};
    const int64_t before = nowMs();
    for (const Params& params : sent) {
        ASSERT_TRUE(get(collector.port(), params));
    }
    const int64_t after = nowMs();
    // Each line is written before its report is answered.
    EXPECT_EQ(lines(readFile(out)).size(), 1 + sent.size());
    EXPECT_EQ(collector.child().stop(SIGTERM, kStopTimeout).exitCode, 0);

    const std::vector<std::string> written = lines(readFile(out));
    ASSERT_EQ(written.size(), 1 + sent.size());
    EXPECT_EQ(written[0], "{\"earlier\":true}");
    // One entry per sent report, in the same order. The last is refused at position 2 because its
    // second key is still the master's display_t where the sub table wants clnver.
    const struct {
        const char* table;
        int state;
        const char* problem;
    } expected[] = {
        {"6917_video_preview_master", 200, nullptr},
        {"6917_video_preview_sub", 200, nullptr},
        {"x", 400, "unknown table 'x'"},
        {"6917_video_preview_sub", 400, "expected key 'clnver' at position 2, got 'display_t'"},
    };
    int64_t previous = before;
    for (size_t i = 0; i < sent.size(); ++i) {
        cJSON* root = cJSON_Parse(written[i + 1].c_str());
        ASSERT_NE(root, nullptr) << written[i + 1];
        const cJSON* time = cJSON_GetObjectItemCaseSensitive(root, "time");
        ASSERT_TRUE(cJSON_IsNumber(time));
        // Milliseconds since the epoch, such as 1568968215800, do not fit cJSON's int value; the
        // double holds them exactly.
        const auto ms = static_cast<int64_t>(time->valuedouble);
        // Equal times are allowed, since two reports can fall in one millisecond. previous starts
        // as before, so the times must also lie within the sending loop.
        EXPECT_GE(ms, previous) << i;
        EXPECT_LE(ms, after) << i;
        previous = ms;
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(root, "table")->valuestring,
                     expected[i].table);
        // The line holds a report in two parts, two pairs as host and the rest as record. Joined
        // again they must equal the sent pairs in content and order, for refused reports too.
        Params all = pairsOf(cJSON_GetObjectItemCaseSensitive(root, "host"));
        EXPECT_EQ(all.size(), 2u) << i;
        const Params record = pairsOf(cJSON_GetObjectItemCaseSensitive(root, "record"));
        all.insert(all.end(), record.begin(), record.end());
        EXPECT_EQ(all, sent[i]) << i;
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(root, "state")->valueint, expected[i].state);
        const cJSON* problem = cJSON_GetObjectItemCaseSensitive(root, "problem");
        // An accepted report must have no problem member at all; a JSON null would still give a
        // non-null item here.
        if (expected[i].problem == nullptr) {
            EXPECT_EQ(problem, nullptr) << i;
        } else {
            ASSERT_TRUE(cJSON_IsString(problem)) << i;
            EXPECT_STREQ(problem->valuestring, expected[i].problem);
        }
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(root, "dropped"), nullptr);
        cJSON_Delete(root);
    }
}

class CollectorStopSignal : public ::testing::TestWithParam<int> {};

// Five reports are sent, four through get and one through a client kept open. Two master, one sub
// and the 6917_func_info report are accepted, the last also counting as unknown layout; x is
// rejected, so 5 = 4 + 1.
TEST_P(CollectorStopSignal, StopsCleanlyAndPrintsTotals) {
    Running collector({});
    ASSERT_GT(collector.port(), 0);
    ASSERT_TRUE(get(collector.port(), masterReport()));
    ASSERT_TRUE(get(collector.port(), masterReport()));
    ASSERT_TRUE(get(collector.port(), withTable(subReport(), "x")));
    ASSERT_TRUE(get(collector.port(), withTable(subReport(), "6917_func_info")));
    {
        // A connection still open when the signal comes must not hold the collector up.
        httplib::Client idle("127.0.0.1", collector.port());
        // Keep-alive leaves the socket open after the answer, and idle lives to the end of the
        // block, so the stop happens while the connection exists.
        idle.set_keep_alive(true);
        idle.set_url_encode(false);
        ASSERT_TRUE(idle.Get(("/statistics.do?" + queryOf(subReport())).c_str()));
        EXPECT_EQ(collector.child().stop(GetParam(), kStopTimeout).exitCode, 0);
    }
    const std::vector<std::string> out = lines(collector.child().out());
    // The table lines come in order of name, not of arrival: x was sent before 6917_func_info but
    // stands last.
    const std::vector<std::string> expected = {
        std::string("stopped by ") + (GetParam() == SIGINT ? "SIGINT" : "SIGTERM"),
        "totals: received 5, accepted 4, rejected 1, unanswered 0, unknown layout 1",
        "  table 6917_func_info: received 1, accepted 1, rejected 0, unanswered 0, unknown "
        "layout 1",
        "  table 6917_video_preview_master: received 2, accepted 2, rejected 0, unanswered 0, "
        "unknown layout 0",
        "  table 6917_video_preview_sub: received 1, accepted 1, rejected 0, unanswered 0, "
        "unknown layout 0",
        "  table x: received 1, accepted 0, rejected 1, unanswered 0, unknown layout 0",
    };
    // The extra line is the announcement of the address. Its port changes from run to run, so the
    // comparison below starts at the second line.
    ASSERT_EQ(out.size(), 1 + expected.size()) << collector.child().out();
    EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, CollectorStopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// A report takes two lines, a verdict and its pairs, so two reports fill out[1] to out[4] behind
// the first line of output.
TEST(CollectorProgram, PrintShowsEachReportAsItArrives) {
    Running collector({"--print"});
    ASSERT_GT(collector.port(), 0);
    ASSERT_TRUE(get(collector.port(), masterReport()));
    ASSERT_TRUE(get(collector.port(), withTable(subReport(), "x")));
    EXPECT_EQ(collector.child().stop(SIGTERM, kStopTimeout).exitCode, 0);
    const std::vector<std::string> out = lines(collector.child().out());
    ASSERT_GE(out.size(), 5u) << collector.child().out();
    EXPECT_NE(out[1].find(" 6917_video_preview_master accepted [cpuId 1A-4E-2C-1B-72-FE]"),
              std::string::npos)
        << out[1];
    EXPECT_EQ(out[2].rfind("  clientType=82 display_t=1568968215800 ", 0), 0u) << out[2];
    EXPECT_NE(out[3].find(" x rejected: unknown table 'x' "), std::string::npos) << out[3];
    EXPECT_EQ(out[4].rfind("  clientType=82 clnver= uuid=", 0), 0u) << out[4];
}

// What one report gets from a collector started with a fault option.
struct FaultCase {
    // Becomes part of the test's name, so it may hold just letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // Gets the result, which may be false, and the time the whole request took. An ASSERT in it
    // leaves just this function, so the test still stops the collector and checks the totals.
    std::function<void(const httplib::Result&, std::chrono::milliseconds)> check;
    const char* totals;
};

class CollectorFault : public ::testing::TestWithParam<FaultCase> {};

// The fault changes what the sender sees, not what is kept: whatever the option, the report must
// fill one line of the file.
TEST_P(CollectorFault, ShapesTheAnswer) {
    ScratchDir dir;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--out", dir.file("reports.jsonl")});
    Running collector(args);
    ASSERT_GT(collector.port(), 0);
    const auto start = std::chrono::steady_clock::now();
    const httplib::Result result = get(collector.port(), subReport());
    GetParam().check(result, std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start));
    EXPECT_EQ(collector.child().stop(SIGTERM, kStopTimeout).exitCode, 0);
    EXPECT_NE(collector.child().out().find(GetParam().totals), std::string::npos)
        << collector.child().out();
    EXPECT_EQ(lines(readFile(dir.file("reports.jsonl"))).size(), 1u);
}

// A piece of the regular reply body. Its state is separate from the HTTP status: in the status
// case the answer is a 503 while the body still says 200.
const std::string kEnvelope = "\"state\":200,";

// A changed status, body or delay leaves the report accepted; a closed connection moves it to
// unanswered. The close check reads r->status just when EXPECT_FALSE fails, which is when there is
// a response to read.
const FaultCase kFaultCases[] = {
    {"status",
     {"--status", "503"},
     [](const httplib::Result& r, auto) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 503);
         EXPECT_NE(r->body.find(kEnvelope), std::string::npos) << r->body;
     },
     "totals: received 1, accepted 1, rejected 0, unanswered 0"},
    {"body",
     {"--body", "not a reply"},
     [](const httplib::Result& r, auto) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 200);
         EXPECT_EQ(r->body, "not a reply");
     },
     "totals: received 1, accepted 1,"},
    {"delay",
     {"--delay-ms", "400"},
     [](const httplib::Result& r, std::chrono::milliseconds took) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 200);
         EXPECT_NE(r->body.find(kEnvelope), std::string::npos) << r->body;
         EXPECT_GE(took.count(), 400);
     },
     "totals: received 1, accepted 1,"},
    {"close",
     {"--close"},
     [](const httplib::Result& r, auto) { EXPECT_FALSE(r) << "answered with " << r->status; },
     "totals: received 1, accepted 0, rejected 0, unanswered 1"},
};

INSTANTIATE_TEST_SUITE_P(Options, CollectorFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The report itself is good, so its state stays 200; dropped records that the sender got no
// answer. It has to be the last member of the line.
TEST(CollectorProgram, DroppedReportIsMarkedInItsLine) {
    ScratchDir dir;
    Running collector({"--close", "--out", dir.file("r.jsonl")});
    ASSERT_GT(collector.port(), 0);
    EXPECT_FALSE(get(collector.port(), masterReport()));
    EXPECT_EQ(collector.child().stop(SIGTERM, kStopTimeout).exitCode, 0);
    const auto written = lines(readFile(dir.file("r.jsonl")));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find(",\"state\":200,\"dropped\":true}"), std::string::npos) << written[0];
}

// Each case must end with status 2, nothing on standard output and exactly one line on standard
// error.
TEST(CollectorProgram, RefusesBadCommandLines) {
    ScratchDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "0.0.0.0:0"}, {"--listen", "localhost:0"},
        {"--status", "700"},       {"--delay-ms", "x"},
        {"--frobnicate"},          {"--out"},
    };
    for (const auto& args : cases) {
        ChildProgram child(OMBREX_COLLECTOR_PATH, args);
        EXPECT_EQ(child.wait(kStopTimeout).exitCode, 2) << args[0];
        EXPECT_EQ(child.out(), "") << args[0];
        const std::string err = child.err();
        EXPECT_EQ(err.rfind("ombrex-collector: ", 0), 0u) << err;
        const std::string tail = ". Try 'ombrex-collector --help'.\n";
        // The size is compared first because the subtraction is unsigned: with err shorter than
        // tail it would wrap around and compare would throw std::out_of_range.
        EXPECT_TRUE(err.size() > tail.size() &&
                    err.compare(err.size() - tail.size(), tail.size(), tail) == 0)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // An --out file that cannot be opened stops it before it listens.
    ChildProgram unwritable(OMBREX_COLLECTOR_PATH, {"--out", dir.file("missing/r.jsonl")});
    // Status 1, not 2: the command line is well formed, but its file cannot be used.
    EXPECT_EQ(unwritable.wait(kStopTimeout).exitCode, 1);
    EXPECT_NE(unwritable.err().find("cannot open"), std::string::npos) << unwritable.err();
    EXPECT_EQ(unwritable.out(), "");
}

// A report of 100 KiB (far over cpp-httplib's own 8 KiB limit) is received, checked and
// written like any other.
TEST(CollectorProgram, WritesALongReportWhole) {
    ScratchDir dir;
    Running collector({"--out", dir.file("r.jsonl")});
    ASSERT_GT(collector.port(), 0);
    Params params = masterReport();
    const std::string serial(100 * 1024, 'S');
    // Replaces the value in place, so the order of the keys, which the collector checks, stays the
    // same.
    for (auto& [key, value] : params) {
        if (key == "sn") {
            value = serial;
        }
    }
    const httplib::Result result = get(collector.port(), params);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_NE(result->body.find(kEnvelope), std::string::npos) << result->body.substr(0, 200);
    EXPECT_EQ(collector.child().stop(SIGTERM, kStopTimeout).exitCode, 0);
    EXPECT_NE(collector.child().out().find("totals: received 1, accepted 1,"), std::string::npos)
        << collector.child().out();
    const std::vector<std::string> written = lines(readFile(dir.file("r.jsonl")));
    ASSERT_EQ(written.size(), 1u);
    cJSON* root = cJSON_Parse(written[0].c_str());
    ASSERT_NE(root, nullptr);
    const cJSON* sn =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "fields"), "sn");
    ASSERT_TRUE(cJSON_IsString(sn));
    EXPECT_EQ(sn->valuestring, serial);
    cJSON_Delete(root);
}

// A report that cannot be written stops the collector with a message and status 1.
TEST(CollectorProgram, StopsOnAWriteError) {
    // On Linux /dev/full opens like a normal file but fails writes with ENOSPC, so the collector
    // starts and meets the error at the first report.
    Running collector({"--out", "/dev/full"});
    ASSERT_GT(collector.port(), 0);
    get(collector.port(), masterReport());
    // No signal is sent: the collector has to end by itself, whether or not the request got an
    // answer.
    EXPECT_EQ(collector.child().wait(kStopTimeout).exitCode, 1);
    EXPECT_NE(collector.child().err().find(
                  "ombrex-collector: cannot write to /dev/full: No space left on device"),
              std::string::npos)
        << collector.child().err();
    EXPECT_NE(collector.child().out().find("stopped by a write error"), std::string::npos)
        << collector.child().out();
}

// The second collector gets the exact port of the first and must exit rather than share it. Were
// the port shared through SO_REUSEPORT, the kernel would spread connections over both, and reports
// would be missing from the first one's totals.
TEST(CollectorProgram, RefusesAPortThatAnotherCollectorHolds) {
    Running first({});
    ASSERT_GT(first.port(), 0);
    ChildProgram second(OMBREX_COLLECTOR_PATH,
                        {"--listen", "127.0.0.1:" + std::to_string(first.port())});
    EXPECT_EQ(second.wait(kStopTimeout).exitCode, 2);
    EXPECT_EQ(second.out(), "") << "it must not claim to listen";
    EXPECT_EQ(second.err().rfind("ombrex-collector: port " + std::to_string(first.port()) +
                                     " on 127.0.0.1 is in use",
                                 0),
              0u)
        << second.err();
    // Every report still reaches the first one.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(get(first.port(), masterReport()));
    }
    EXPECT_EQ(first.child().stop(SIGTERM, kStopTimeout).exitCode, 0);
    EXPECT_NE(first.child().out().find("totals: received 10,"), std::string::npos)
        << first.child().out();
}

TEST(CollectorProgram, HelpNamesTheTablesWithoutLayout) {
    for (const char* flag : {"--help", "-h"}) {
        ChildProgram child(OMBREX_COLLECTOR_PATH, {flag});
        EXPECT_EQ(child.wait(kStopTimeout).exitCode, 0);
        const std::string help = child.out();
        EXPECT_EQ(help.rfind("Usage: ombrex-collector", 0), 0u) << help;
        for (const char* word :
             {"--listen", "--out", "--print", "--delay-ms", "--status", "--body", "--close",
              "--version", "6917_hard_res", "6917_res_info", "6917_func_info", "unknown layout"}) {
            EXPECT_NE(help.find(word), std::string::npos) << word;
        }
    }
    ChildProgram version(OMBREX_COLLECTOR_PATH, {"--version"});
    EXPECT_EQ(version.wait(kStopTimeout).exitCode, 0);
    // OMBREX_VERSION must be a string literal, as it is joined to its neighbours at compile time.
    EXPECT_EQ(version.out(), "ombrex-collector " OMBREX_VERSION "\n");
}

}  // namespace
}  // namespace ombrex::test
