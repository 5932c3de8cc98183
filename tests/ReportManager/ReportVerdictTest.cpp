// The verdict of a report over the real communication layer, against loopback services that
// answer in every way a service (or what stands in its way) can: whether the report counts as
// accepted, the two lines of every report, and the warning of each one that is not accepted.

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/Records/IChart.h>
#include <ombrex/ReportManager/ReportManager.h>

#include "ReportManager/ReportManagerPeer.h"
#include "platform/commlayer/ConnectionBackoff.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/StatisticsService.h"

namespace ombrex {
namespace test {
namespace {

using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = commlayer::ConnectionBackoff::Clock;

// Goes into the expected address and the expected warning, so it has to be the table that
// DCLogVideoPreviewSub reports to; a different table would fail both comparisons.
constexpr char kTable[] = "6917_video_preview_sub";
// How much of an over-long answer the info text is expected to keep. The expected reason spells
// the same limit out as 65536, so the two have to change together.
constexpr size_t kKept = 64 * 1024;

// A constant query makes the address of the reportDCLog half predictable: it ends in the same
// "&seq=0&flow=1" that the test writes by hand.
class FixedChart : public protocol::IChart {
  public:
    std::string toQueryString() const override { return "seq=0&flow=1"; }
};

// Where a case sends its report.
enum class Service {
    Collector,  // the loopback test service, with the case's status and body
    BrokenOff,  // a 200 whose body stops short of its Content-Length
    Refused,    // nothing listens
};

struct VerdictCase {
    const char* name;
    Service service;
    int status;
    std::string body;  // the service's answer instead of its envelope, with `ownBody`
    // Tells an empty body from no body of its own: Empty200 sets it with "", while BackOff leaves
    // it false and `body` is ignored.
    bool ownBody;
    bool backoffOpen;  // a recent request got no answer: the report is held back
    bool accepted;
    bool answered;  // "ret: 1"
    Matcher<const std::string&> info;
    std::string answer;  // "HTTP 503" or "no answer"
    std::string state;   // the reply state the warning names
    // Matched only when `accepted` is false, since an accepted report has no warning line to
    // compare.
    Matcher<const std::string&> reason;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a case in which the collector answers with a body of the case's own. Any HTTP status
// counts as an answer here, so a 503 still expects "ret: 1" together with "HTTP 503".
VerdictCase collector(const char* name, int status, std::string body, bool accepted,
                      Matcher<const std::string&> info, std::string state,
                      Matcher<const std::string&> reason) {
    return VerdictCase{name,
                       Service::Collector,
                       status,
                       std::move(body),
                       true,
                       false,
                       accepted,
                       true,
                       std::move(info),
                       "HTTP " + std::to_string(status),
                       std::move(state),
                       std::move(reason)};
}

const Matcher<const std::string&> kNoReason = Eq("");
const Matcher<const std::string&> kNotEnvelope = Eq("the answer is not a reply envelope");
const Matcher<const std::string&> kStateNot200 = Eq("the reply state is not 200");
const Matcher<const std::string&> kStatusNot200 = Eq("the HTTP status is not 200");

std::vector<VerdictCase> verdictCases() {
    const std::string html = "<html><body>502 Bad Gateway</body></html>";
    const std::string longEnvelope =
        R"({"dclogRsp":{"state":200,"outbuf":")" + std::string(kKept, 'z') + "\"}}";
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::vector<VerdictCase> cases = {
        collector("CorrectEnvelope", 200, R"({"dclogRsp":{"state":200,"url":"u","outbuf":"ok"}})",
                  true, Eq("ok"), "200", kNoReason),
        collector("State201", 200, R"({"dclogRsp":{"state":201,"outbuf":"created"}})", false,
                  Eq("created"), "201", kStateNot200),
        collector("State200Point7", 200, R"({"dclogRsp":{"state":200.7,"outbuf":"almost"}})", false,
                  Eq("almost"), "200.7", kStateNot200),
        collector("Html200", 200, html, false, Eq(html), "0", kNotEnvelope),
        collector("Empty200", 200, "", false, Eq("empty answer"), "0", Eq("empty answer")),
        collector("EmptyObject", 200, "{}", false, Eq("{}"), "0", kNotEnvelope),
        collector("EnvelopeNotAnObject", 200, R"({"dclogRsp":"x"})", false,
                  Eq(R"({"dclogRsp":"x"})"), "0", kNotEnvelope),
        collector("CutAt64KiB", 200, longEnvelope, false, Eq(longEnvelope.substr(0, kKept)), "0",
                  Eq("the answer is longer than 65536 bytes")),
        collector("Nested100000Deep", 200, deep, false, Eq(deep.substr(0, kKept)), "0",
                  Eq("the answer is longer than 65536 bytes")),
        collector("NotFoundSayingAccepted", 404, "accepted", false, Eq("accepted"), "0",
                  kStatusNot200),
        collector("Unavailable503Empty", 503, "", false, Eq("the HTTP status is not 200"), "0",
                  kStatusNot200),
    };
    // Bodies that are not JSON by RFC 8259's grammar are no envelope, whatever cJSON makes of
    // them; the Info line shows the body, escaped by the log, up to its first NUL.
    const std::string nulBlank = std::string(R"({"dclogRsp":)") + '\0' + R"({"state":200}})";
    const std::vector<VerdictCase> notJson = {
        collector("LeadingZeroState", 200, R"({"dclogRsp":{"state":0200}})", false,
                  Eq(R"({"dclogRsp":{"state":0200}})"), "0", kNotEnvelope),
        collector("StateEndingInPoint", 200, R"({"dclogRsp":{"state":200.}})", false,
                  Eq(R"({"dclogRsp":{"state":200.}})"), "0", kNotEnvelope),
        collector("FormFeedBefore", 200, "\x0c{\"dclogRsp\":{\"state\":200}}", false,
                  Eq(R"(\x0C{"dclogRsp":{"state":200}})"), "0", kNotEnvelope),
        collector("VerticalTabBetween", 200, "{\"dclogRsp\":\v{\"state\":200}}", false,
                  Eq(R"({"dclogRsp":\x0B{"state":200}})"), "0", kNotEnvelope),
        collector("NulAsBlank", 200, nulBlank, false, Eq(R"({"dclogRsp":)"), "0", kNotEnvelope),
        collector("ControlByteBeforeState", 200,
                  "{\"dclogRsp\":{\"state\":\x01"
                  "200}}",
                  false, Eq(R"({"dclogRsp":{"state":\x01200}})"), "0", kNotEnvelope),
        collector("RawControlByteInString", 200,
                  "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"a\x1f"
                  "b\"}}",
                  false, Eq(R"({"dclogRsp":{"state":200,"outbuf":"a\x1Fb"}})"), "0", kNotEnvelope),
        collector("RawTabInString", 200, "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"a\tb\"}}",
                  false, Eq(R"({"dclogRsp":{"state":200,"outbuf":"a\x09b"}})"), "0", kNotEnvelope),
        collector("InvalidUtf8InString", 200,
                  "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"\xff\xfe\"}}", false,
                  Eq(R"({"dclogRsp":{"state":200,"outbuf":"\xFF\xFE"}})"), "0", kNotEnvelope),
        collector("EncodedSurrogateInString", 200,
                  "{\"dclogRsp\":{\"state\":200,\"outbuf\":\"\xed\xa0\x80\"}}", false,
                  Eq(R"({"dclogRsp":{"state":200,"outbuf":"\xED\xA0\x80"}})"), "0", kNotEnvelope),
        collector("LoneSurrogateEscape", 200, R"({"dclogRsp":{"state":200,"outbuf":"\ud800"}})",
                  false, Eq(R"({"dclogRsp":{"state":200,"outbuf":"\ud800"}})"), "0", kNotEnvelope),
        collector("TrailingComma", 200, R"({"dclogRsp":{"state":200,}})", false,
                  Eq(R"({"dclogRsp":{"state":200,}})"), "0", kNotEnvelope),
    };
    // JSON bodies, read as before: the first member whose name matches without regard to case.
    const std::vector<VerdictCase> json = {
        collector("KeyCutAtEscapedNul", 200, R"({"dclogRsp":{"state\u0000x":200}})", false, Eq(""),
                  "missing", kStateNot200),
        collector("KeyCutAtEscapedNulBeforeState", 200,
                  R"({"dclogRsp":{"state\u0000x":500,"state":200,"outbuf":"ok"}})", true, Eq("ok"),
                  "200", kNoReason),
        collector("EnvelopeNameCutAtEscapedNul", 200, R"({"dclogRsp\u0000":{"state":200}})", false,
                  Eq(R"({"dclogRsp\u0000":{"state":200}})"), "0", kNotEnvelope),
        collector("UpperCaseNames", 200, R"({"DCLOGRSP":{"STATE":200}})", true, Eq(""), "200",
                  kNoReason),
        collector("OtherCaseFirstWins", 200, R"({"dclogRsp":{"State":500,"state":200}})", false,
                  Eq(""), "500", kStateNot200),
        collector("RepeatedStateFirstWins", 200, R"({"dclogRsp":{"state":200,"state":500}})", true,
                  Eq(""), "200", kNoReason),
        collector("RepeatedStateFirstRefuses", 200, R"({"dclogRsp":{"state":500,"state":200}})",
                  false, Eq(""), "500", kStateNot200),
        collector("EscapedNameOfState", 200, R"({"dclogRsp":{"st\u0061te":200}})", true, Eq(""),
                  "200", kNoReason),
        collector("SurrogatePairInString", 200,
                  R"({"dclogRsp":{"state":200,"outbuf":"\ud83d\ude00"}})", true,
                  Eq("\xF0\x9F\x98\x80"), "200", kNoReason),
        collector("ByteOrderMarkBefore", 200, "\xEF\xBB\xBF{\"dclogRsp\":{\"state\":200}}", true,
                  Eq(""), "200", kNoReason),
        collector("State2e2", 200, R"({"dclogRsp":{"state":2e2}})", true, Eq(""), "2e2", kNoReason),
        collector("State200Point0", 200, R"({"dclogRsp": {"state": 200.0}})", true, Eq(""), "200.0",
                  kNoReason),
        collector("StateJustAbove200", 200, R"({"dclogRsp":{"state":200.00000000000000001}})",
                  false, Eq(""), "200.00000000000000001", kStateNot200),
        collector("StateBeyondDouble", 200, R"({"dclogRsp":{"state":1e400}})", false, Eq(""),
                  "1e400", kStateNot200),
        collector("State31Digits", 200, R"({"dclogRsp":{"state":1000000000000000000000000000200}})",
                  false, Eq(""), "1000000000000000000000000000200", kStateNot200),
        collector("StateOf41Digits", 200, R"({"dclogRsp":{"state":1)" + std::string(40, '0') + "}}",
                  false, Eq(""), "1" + std::string(31, '0') + "... (41 bytes)", kStateNot200),
    };
    cases.insert(cases.end(), notJson.begin(), notJson.end());
    cases.insert(cases.end(), json.begin(), json.end());
    cases.push_back(VerdictCase{"BrokenOff", Service::BrokenOff, 200, "", false, false, false, true,
                                Not(Eq("")), "HTTP 200", "0",
                                StartsWith("the answer broke off: ")});
    cases.push_back(VerdictCase{"NoAnswer", Service::Refused, 0, "", false, false, false, false,
                                Not(Eq("")), "no answer", "0", Not(Eq(""))});
    cases.push_back(VerdictCase{
        "BackOff", Service::Collector, 200, "", false, true, false, false,
        AllOf(StartsWith("not sent: "), HasSubstr("Connection refused"), HasSubstr(" ms")),
        "no answer", "0",
        Eq("not sent: the service gave no answer to a recent request (Connection refused)")});
    return cases;
}

class ReportVerdictTest : public ::testing::TestWithParam<VerdictCase> {
  protected:
    void SetUp() override {
        // The back-off's clock stands still: a window opened stays open for the whole case.
        commlayer::reportBackoff().setClock(
            [] { return Clock::time_point(std::chrono::hours(1)); });
        commlayer::reportBackoff().recordAnswer();
        ASSERT_TRUE(collector_.start("127.0.0.1", 0));
        ASSERT_TRUE(brokenOff_.start());
    }

    // The back-off outlives the fixture, so the window is closed and the real clock put back for
    // whatever test runs next in this process.
    void TearDown() override {
        collector_.stop();
        brokenOff_.stop();
        commlayer::reportBackoff().recordAnswer();
        commlayer::reportBackoff().setClock(&Clock::now);
    }

    // Sets the case's service up (again: each case sends twice) and gives its base address.
    std::string prepare(const VerdictCase& c) {
        commlayer::reportBackoff().recordAnswer();
        if (c.backoffOpen)
            commlayer::reportBackoff().recordNoAnswer("Connection refused");
        test::Faults faults;
        faults.status = c.status;
        if (c.ownBody)
            faults.body = c.body;
        collector_.setFaults(faults);
        switch (c.service) {
            case Service::Collector:
                return collector_.baseUrl();
            case Service::BrokenOff:
                return brokenOff_.baseUrl();
            case Service::Refused:
                return refused_.baseUrl();
        }
        return std::string();
    }

    static CReportManager& manager() { return Base::CSingleton<CReportManager>::Instance(); }

    test::StatisticsService collector_;
    // Promises 100 bytes but carries only 24, so the client is left waiting for 76 that do not
    // come.
    CannedServer brokenOff_{
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"dclogRsp\":{\"state\":200"};
    RefusedPort refused_;
};

// The verdict line "dcLogInfo ret: R, url: ADDRESS, info: TEXT" of `address`.
void expectVerdictLine(const VerdictCase& c, const LogLine& line, const std::string& address) {
    EXPECT_EQ(line.level, "INFO");
    const std::string start = std::string("dcLogInfo ret: ") + (c.answered ? "1" : "0") +
                              ", url: " + address + ", info: ";
    // A fatal check, because substr below throws when the line is shorter than the prefix. It
    // leaves only this helper, and the calling test goes on.
    ASSERT_THAT(line.message, StartsWith(start));
    EXPECT_THAT(line.message.substr(start.size()), c.info);
}

// The warning "DCLog report not accepted: table T, ANSWER, state S: REASON, url: ADDRESS".
void expectWarning(const VerdictCase& c, const LogLine& line, const std::string& address) {
    EXPECT_EQ(line.level, "WARN");
    const std::string start = std::string("DCLog report not accepted: table ") + kTable + ", " +
                              c.answer + ", state " + c.state + ": ";
    const std::string end = ", url: " + address;
    ASSERT_THAT(line.message, StartsWith(start));
    // Keeps prefix and suffix from overlapping; otherwise the length computed below would wrap
    // around, size_t being unsigned.
    ASSERT_GE(line.message.size(), start.size() + end.size());
    EXPECT_EQ(line.message.substr(line.message.size() - end.size()), end);
    // What is left between the two fixed parts is the reason. For State201 the prefix ends in
    // "HTTP 200, state 201: ", and "the reply state is not 200" remains.
    EXPECT_THAT(line.message.substr(start.size(), line.message.size() - start.size() - end.size()),
                c.reason);
}

TEST_P(ReportVerdictTest, AcceptedOnlyForACompleteAcceptingEnvelopeAndWarnedOtherwise) {
    const VerdictCase& c = GetParam();
    const std::string base = prepare(c);
    manager().initManager(base);
    // Written out by hand: dcLogInfo is given this address, while reportDCLog has to build the
    // same one from the base, the table and the chart.
    const std::string address = base + "/statistics.do?systemName=" + kTable +
                                "&cpuId=" + ReportManagerPeer::cpuId() + "&seq=0&flow=1";
    {
        LogCapture capture;
        EXPECT_EQ(ReportManagerPeer::dcLogInfo(address), c.accepted);
        const std::vector<LogLine> lines = capture.lines();
        // Fatal, since the lines are indexed next; an accepted report logs its verdict alone, any
        // other a warning after it.
        ASSERT_EQ(lines.size(), c.accepted ? 1u : 2u);
        expectVerdictLine(c, lines[0], address);
        if (!c.accepted)
            expectWarning(c, lines[1], address);
    }

    // The same answer to a report: its address line first, then the same lines.
    prepare(c);
    LogCapture capture;
    manager().reportDCLog({std::make_shared<FixedChart>()}, DCLogVideoPreviewSub);
    const std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), c.accepted ? 2u : 3u);
    EXPECT_EQ(lines[0].level, "INFO");
    EXPECT_EQ(lines[0].message, "DCLog report info: " + address);
    expectVerdictLine(c, lines[1], address);
    if (!c.accepted)
        expectWarning(c, lines[2], address);
    if (c.backoffOpen) {
        EXPECT_TRUE(collector_.requests().empty()) << "held back, never sent";
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ReportVerdictTest, ::testing::ValuesIn(verdictCases()),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) {
                             // GoogleTest requires these names to be unique within the suite and
                             // made of letters, digits and underscores, which is why a case is
                             // called State200Point7.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace ombrex
