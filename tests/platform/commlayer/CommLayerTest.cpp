#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/commlayer/ConnectionBackoff.h"
#include "platform/commlayer/ReportDclogCommon.h"
#include "platform/netutils/HttpClient.h"
#include "platform/netutils/NetUtils.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/ServiceFaults.h"
#include "tests/support/StatisticsService.h"
#include "tests/support/TestTimeouts.h"

namespace {

using commlayer::ConnectionBackoff;
using commlayer::CReportDclogCommon;
using ombrex::test::Faults;
using ombrex::test::StatisticsService;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Largest number of body bytes kept in outbuf. A body of exactly 65536 bytes is still examined as
// an envelope; one byte more and it is cut and rejected for its length.
constexpr size_t kKept = 64 * 1024;

// Result of one report. ok tells that a response arrived, not that the report was accepted;
// acceptance shows as state 200 in the reply.
struct Sent {
    bool ok = false;
    protocol::DclogRspData reply;
    Clock::duration took{};
};

// The time is taken around the call alone, on the steady clock, so a change of the system time
// cannot upset the time-out checks.
Sent send(const std::string& address, bool probe = false) {
    Sent sent;
    const Clock::time_point start = Clock::now();
    sent.ok = CReportDclogCommon::request(sent.reply, address, probe);
    sent.took = Clock::now() - start;
    return sent;
}

// A report held back locally and one that failed on the network both give ok false and state 0.
// They differ in the text: rfind with position 0 tests whether outbuf begins with "not sent".
bool wasHeldBack(const Sent& sent) {
    return !sent.ok && sent.reply.dclogRsp.state == 0 &&
           sent.reply.dclogRsp.outbuf.rfind("not sent", 0) == 0;
}

class CommLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A window left open by earlier code in the same process would hold back the first report
        // of this test.
        commlayer::reportBackoff().recordAnswer();
        // Port 0 lets the system pick a free port, so tests take the address from baseUrl() or
        // port().
        ASSERT_TRUE(collector_.start("127.0.0.1", 0));
    }

    void TearDown() override {
        collector_.stop();
        // The clock set by the derived fixture captures its this pointer. It has to be replaced
        // here, before the test object is destroyed, or a later report would read a dead object.
        commlayer::reportBackoff().setClock(&Clock::now);
        commlayer::reportBackoff().recordAnswer();
    }

    std::string report(const std::string& query) const {
        return collector_.baseUrl() + "/statistics.do?" + query;
    }

    // Starts from a fresh Faults object, so settings from an earlier call do not linger. The
    // answer holds for later requests too, until it is set again.
    void setAnswer(int status, const std::string& body) {
        Faults faults;
        faults.status = status;
        faults.body = body;
        collector_.setFaults(faults);
    }

    StatisticsService collector_;
};

TEST_F(CommLayerTest, AcceptedReportFillsTheReplyFromTheEnvelope) {
    const Sent sent = send(report("systemName=t&cpuId=00-11&seq=0"));
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(sent.reply.dclogRsp.state, 200);
    EXPECT_EQ(sent.reply.dclogRsp.outbuf, "accepted");
    // The reply's url is the request target as the collector saw it, which lets a test match a
    // reply to its request.
    EXPECT_EQ(sent.reply.dclogRsp.url, "/statistics.do?systemName=t&cpuId=00-11&seq=0");

    const auto received = collector_.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].path, "/statistics.do");
    // The expected list also fixes the order of the parameters, which must follow the query.
    const decltype(received[0].params) expected = {
        {"systemName", "t"}, {"cpuId", "00-11"}, {"seq", "0"}};
    EXPECT_EQ(received[0].params, expected);
}

// Only a 200 whose whole body is a reply envelope with state 200 is accepted; every other
// answer leaves a state other than 200 (the HTTP status, or 0 for a 200) and the text.
TEST_F(CommLayerTest, OnlyACompleteAcceptingEnvelopeIsAccepted) {
    const struct {
        int status;
        std::string body;
        int32_t state;
        std::string outbuf;
        std::string replyState;
        std::string reason;  // empty: accepted
    } cases[] = {
        {200, R"({"dclogRsp":{"state":200,"outbuf":"ok"}})", 200, "ok", "200", ""},
        {200, " \r\n{\"dclogRsp\":{\"state\":200.0,\"outbuf\":\"ok\"}}\n", 200, "ok", "200.0", ""},
        {200, R"({"DCLOGRSP":{"STATE":200,"OUTBUF":"upper case"}})", 200, "upper case", "200", ""},
        {200, R"({"dclogRsp":{"state":201,"outbuf":"created"}})", 0, "created", "201",
         "the reply state is not 200"},
        {200, R"({"dclogRsp":{"state":200.7,"outbuf":"almost"}})", 0, "almost", "200.7",
         "the reply state is not 200"},
        {200, R"({"dclogRsp":{"state":"200","outbuf":"text"}})", 0, "text", "not a number",
         "the reply state is not 200"},
        {200, R"({"dclogRsp":{"outbuf":"no state"}})", 0, "no state", "missing",
         "the reply state is not 200"},
        {200, R"({"dclogRsp":{"state":403,"url":"u","outbuf":"refused"}})", 0, "refused", "403",
         "the reply state is not 200"},
        {200, "<html><body>proxy</body></html>", 0, "<html><body>proxy</body></html>", "0",
         "the answer is not a reply envelope"},
        {200, "", 0, "empty answer", "0", "empty answer"},
        {200, "{}", 0, "{}", "0", "the answer is not a reply envelope"},
        {200, R"({"dclogRsp":"x"})", 0, R"({"dclogRsp":"x"})", "0",
         "the answer is not a reply envelope"},
        {200, R"({"other":{"state":200}})", 0, R"({"other":{"state":200}})", "0",
         "the answer is not a reply envelope"},
        {200, R"({"state":200})", 0, R"({"state":200})", "0", "the answer is not a reply envelope"},
        {200, R"([{"dclogRsp":{"state":200}}])", 0, R"([{"dclogRsp":{"state":200}}])", "0",
         "the answer is not a reply envelope"},
        {200, R"({"dclogRsp":{"state":200)", 0, R"({"dclogRsp":{"state":200)", "0",
         "the answer is not a reply envelope"},
        {200, R"({"dclogRsp":{"state":200}}<html>)", 0, R"({"dclogRsp":{"state":200}}<html>)", "0",
         "the answer is not a reply envelope"},
        {200, std::string(R"({"dclogRsp":{"state":200}})") + '\0', 0,
         std::string(R"({"dclogRsp":{"state":200}})") + '\0', "0",
         "the answer is not a reply envelope"},
        {200, std::string(2000, '[') + std::string(2000, ']'), 0,
         std::string(2000, '[') + std::string(2000, ']'), "0",
         "the answer is not a reply envelope"},
        {500, R"({"dclogRsp":{"state":200,"outbuf":"ok"}})", 500,
         R"({"dclogRsp":{"state":200,"outbuf":"ok"}})", "0", "the HTTP status is not 200"},
        {404, "accepted", 404, "accepted", "0", "the HTTP status is not 200"},
        {503, "", 503, "the HTTP status is not 200", "0", "the HTTP status is not 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 80));
        setAnswer(c.status, c.body);
        protocol::DclogRspData reply;
        commlayer::RequestOutcome outcome;
        EXPECT_TRUE(CReportDclogCommon::request(reply, report("a=1"), false, outcome))
            << "a response arrived";
        EXPECT_EQ(reply.dclogRsp.state, c.state);
        EXPECT_TRUE(reply.dclogRsp.outbuf == c.outbuf) << reply.dclogRsp.outbuf.substr(0, 200);
        EXPECT_EQ(outcome.httpStatus, c.status);
        EXPECT_EQ(outcome.replyState, c.replyState);
        EXPECT_EQ(outcome.reason, c.reason);
    }
    EXPECT_EQ(collector_.requests().size(), std::size(cases));
}

TEST_F(CommLayerTest, AnswerBrokenOffIsNotAccepted) {
    // The header announces 100 bytes but 24 follow. The fragment already contains state 200, so a
    // reader that searched the text instead of requiring the whole body would wrongly accept it.
    ombrex::test::CannedServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"dclogRsp\":{\"state\":200");
    ASSERT_TRUE(server.start());
    protocol::DclogRspData reply;
    commlayer::RequestOutcome outcome;
    EXPECT_TRUE(CReportDclogCommon::request(reply, server.baseUrl() + "/statistics.do?a=1", false,
                                            outcome));
    EXPECT_EQ(reply.dclogRsp.state, 0);
    EXPECT_FALSE(reply.dclogRsp.outbuf.empty());
    EXPECT_EQ(outcome.httpStatus, 200);
    EXPECT_EQ(outcome.reason.rfind("the answer broke off: ", 0), 0u) << outcome.reason;
    EXPECT_EQ(commlayer::reportBackoff().window(), milliseconds(0)) << "an answer, if cut";
}

TEST_F(CommLayerTest, LongBodiesAreCutAt64KiBAndNotParsed) {
    // Together with 65536 filler characters and the closing quote and braces this forms a valid
    // accepting envelope that is longer than the limit.
    const std::string envelopeStart = R"({"dclogRsp":{"state":200,"outbuf":")";
    // The first two rows sit on either side of the limit. Both keep 65536 characters, and the
    // different reason shows that just the shorter one was examined as an envelope.
    const struct {
        std::string body;
        std::string outbuf;
        std::string reason;
    } cases[] = {
        {std::string(kKept, 'x'), std::string(kKept, 'x'), "the answer is not a reply envelope"},
        {std::string(kKept + 1, 'x'), std::string(kKept, 'x'),
         "the answer is longer than 65536 bytes"},
        {std::string(10 * 1024 * 1024, 'y'), std::string(kKept, 'y'),
         "the answer is longer than 65536 bytes"},
        // An envelope that would be accepted, but longer than what is kept.
        {envelopeStart + std::string(kKept, 'z') + "\"}}",
         (envelopeStart + std::string(kKept, 'z')).substr(0, kKept),
         "the answer is longer than 65536 bytes"},
        // Nested 100 000 deep.
        {std::string(100000, '[') + std::string(100000, ']'), std::string(kKept, '['),
         "the answer is longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        setAnswer(200, c.body);
        protocol::DclogRspData reply;
        commlayer::RequestOutcome outcome;
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(CReportDclogCommon::request(reply, report("a=1"), false, outcome));
        // A 10 MiB body must not make the caller wait beyond the time allowed for a whole request.
        EXPECT_LT(Clock::now() - start, ombrex::test::kTotalTimeout + ombrex::test::kMargin);
        EXPECT_EQ(reply.dclogRsp.state, 0);
        EXPECT_EQ(reply.dclogRsp.outbuf.size(), c.outbuf.size());
        EXPECT_TRUE(reply.dclogRsp.outbuf == c.outbuf);
        EXPECT_EQ(outcome.reason, c.reason);
    }
}

// Each way of getting no answer: the report fails within its time-out, and the next report,
// to a service that would answer, is held back without reaching it.
TEST_F(CommLayerTest, NoAnswerFailsInBoundedTimeAndHoldsBackTheNextReport) {
    using ombrex::test::ServiceFault;
    // The servers are started before the table below asks them for their addresses.
    ombrex::test::UnansweringServices services;
    ASSERT_TRUE(services.start({ServiceFault::Refused, ServiceFault::Silent,
                                ServiceFault::LateAnswer, ServiceFault::DropConnection},
                               ombrex::test::kLateAnswer));
    using Stall = ombrex::test::StallingServer::Stall;
    ombrex::test::StallingServer continuing(Stall::EndlessContinue);
    ombrex::test::StallingServer trickling(Stall::TrickledHeaders);
    ombrex::test::StallingServer shortBody(Stall::ShortBody);
    for (ombrex::test::StallingServer* stalling : {&continuing, &trickling, &shortBody}) {
        ASSERT_TRUE(stalling->start());
    }
    const std::string path = "/statistics.do?a=1";
    // The first four services send nothing in time. The last three keep sending something or stop
    // halfway, so a time-out that restarted with each byte received would not end them.
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        {"connection refused", services.baseUrl(ServiceFault::Refused) + path},
        {"accepts and never answers", services.baseUrl(ServiceFault::Silent) + path},
        {"answers after the time-out", services.baseUrl(ServiceFault::LateAnswer) + path},
        {"closes without answering", services.baseUrl(ServiceFault::DropConnection) + path},
        // Part of an answer came, then the time-out: no better than no answer at all.
        {"endless 100 Continue", continuing.baseUrl() + path},
        {"headers one byte a second", trickling.baseUrl() + path},
        {"body shorter than announced", shortBody.baseUrl() + path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row left a window open. Without this reset the row's first report would be
        // held back and never reach the service under test.
        commlayer::reportBackoff().recordAnswer();
        // Emptied so that the check at the end of the loop sees the requests of this row alone.
        collector_.clearRequests();

        const Sent failed = send(c.address);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.reply.dclogRsp.state, 0);
        EXPECT_FALSE(failed.reply.dclogRsp.outbuf.empty());
        EXPECT_FALSE(wasHeldBack(failed)) << "the first report goes out";
        EXPECT_LT(failed.took, ombrex::test::kTotalTimeout + ombrex::test::kMargin);
        // The first failure sets the starting window, whichever way the answer failed to come.
        EXPECT_EQ(commlayer::reportBackoff().window(), ConnectionBackoff::kFirstWindow);

        const Sent next = send(report("b=2"));
        EXPECT_TRUE(wasHeldBack(next)) << next.reply.dclogRsp.outbuf;
        // The text of a held-back report must contain the text of the failure that opened the
        // window, so that the caller still learns the cause.
        EXPECT_NE(next.reply.dclogRsp.outbuf.find(failed.reply.dclogRsp.outbuf), std::string::npos)
            << "says why: " << next.reply.dclogRsp.outbuf;
        EXPECT_TRUE(collector_.requests().empty());
    }
    EXPECT_GE(services.reached(ServiceFault::Silent), 1u);
    // Exactly one request per service shows that a report which timed out or lost its connection
    // is not sent a second time. For the silent service the check is just that it was reached.
    EXPECT_EQ(services.reached(ServiceFault::LateAnswer), 1u);
    EXPECT_EQ(services.reached(ServiceFault::DropConnection), 1u);
    for (ombrex::test::StallingServer* stalling : {&continuing, &trickling, &shortBody}) {
        EXPECT_EQ(stalling->requests(), 1);
    }
}

// The back-off's clock is moved by hand; the requests are real.
class CommLayerBackoffTest : public CommLayerTest {
  protected:
    void SetUp() override {
        // The base fixture runs first and clears the window; from then on the back-off reads the
        // time from nowMs_.
        CommLayerTest::SetUp();
        commlayer::reportBackoff().setClock(
            [this] { return Clock::time_point(milliseconds(nowMs_.load())); });
    }

    // Time stands still between calls, so the real duration of a request uses up none of the
    // window.
    void advance(long ms) { nowMs_ += ms; }

    // A report to the refused port that really went out (and failed).
    void failOnce() {
        // Call this with no window open or with the window run out, else the second assertion
        // fails. A fatal assertion in a helper ends the helper, not the calling test.
        const Sent sent = send(refused_.baseUrl() + "/statistics.do?a=1");
        ASSERT_FALSE(sent.ok);
        ASSERT_FALSE(wasHeldBack(sent)) << sent.reply.dclogRsp.outbuf;
    }

    // Whether a report to the service reached it.
    bool reachesCollector() {
        const size_t before = collector_.requests().size();
        const Sent sent = send(report("c=3"));
        const bool reached = collector_.requests().size() == before + 1;
        // The three signs have to agree: the collector's count went up, the call returned true,
        // and the reply does not say it was held back.
        EXPECT_EQ(reached, sent.ok);
        EXPECT_EQ(reached, !wasHeldBack(sent));
        return reached;
    }

    // Current time of the back-off in milliseconds. The tests depend on differences, not on the
    // starting value.
    std::atomic<long> nowMs_{1000000};
    ombrex::test::RefusedPort refused_;
};

// Traced from the start value: a failure at 1000000 holds reports back until 1001000. The failure
// there doubles the window to 2000 ms, so 1002999 is still too early and 1003000 gets through.
TEST_F(CommLayerBackoffTest, WindowDoublesWhileFailuresGoOnAndAnAnswerEndsIt) {
    failOnce();
    EXPECT_FALSE(reachesCollector());
    advance(999);
    EXPECT_FALSE(reachesCollector());
    advance(1);
    failOnce();  // the window has run out: this one goes out, fails, and doubles the window
    EXPECT_EQ(commlayer::reportBackoff().window(), milliseconds(2000));
    advance(1999);
    EXPECT_FALSE(reachesCollector());
    advance(1);
    EXPECT_TRUE(reachesCollector());
    EXPECT_EQ(commlayer::reportBackoff().window(), milliseconds(0));

    // Failures after an answer start from one second again.
    failOnce();
    EXPECT_EQ(commlayer::reportBackoff().window(), milliseconds(1000));
    advance(1000);
    // Called twice without moving the clock: the first report goes out because the window has run
    // out, the second because the first one was answered.
    EXPECT_TRUE(reachesCollector());
    EXPECT_TRUE(reachesCollector());
}

TEST_F(CommLayerBackoffTest, ProbeGoesOutInsideTheWindow) {
    failOnce();
    EXPECT_FALSE(reachesCollector());

    // A probe to a service that is still down goes out and fails; the window stays.
    const Sent downProbe = send(refused_.baseUrl() + "/statistics.do?a=1", true);
    // The failed probe must look like a network failure, not like a held-back report, which is
    // what an ordinary report would get at this moment.
    EXPECT_FALSE(downProbe.ok);
    EXPECT_FALSE(wasHeldBack(downProbe));
    EXPECT_FALSE(reachesCollector());

    // A probe that is answered ends the window for everyone.
    const Sent probe = send(report("probe=1"), true);
    EXPECT_TRUE(probe.ok);
    EXPECT_EQ(probe.reply.dclogRsp.state, 200);
    // The reports held back so far left no trace at the collector, so the probe is its latest
    // request.
    EXPECT_EQ(collector_.requests().back().target, "/statistics.do?probe=1");
    EXPECT_TRUE(reachesCollector());
}

// A cut answer leaves the back-off as it is. It opens no window when none is open, as
// AnswerBrokenOffIsNotAccepted shows, and here it neither closes nor doubles an open one.
TEST_F(CommLayerBackoffTest, AnAnswerCutShortDoesNotEndTheWindow) {
    ombrex::test::StallingServer cut(ombrex::test::StallingServer::Stall::CutBody);
    ASSERT_TRUE(cut.start());
    failOnce();
    const Sent probe = send(cut.baseUrl() + "/statistics.do?probe=1", true);
    EXPECT_FALSE(wasHeldBack(probe));
    EXPECT_EQ(cut.requests(), 1);
    EXPECT_EQ(commlayer::reportBackoff().window(), ConnectionBackoff::kFirstWindow);
    EXPECT_FALSE(reachesCollector()) << "the service has not shown it answers again";
}

TEST_F(CommLayerBackoffTest, AnyHttpStatusIsAnAnswer) {
    // Stays in force for the whole test, so the three reports after the probe are answered with
    // 500 too and still count as answered.
    setAnswer(500, "internal error");
    failOnce();
    const Sent probe = send(report("probe=1"), true);
    EXPECT_TRUE(probe.ok);
    EXPECT_EQ(probe.reply.dclogRsp.state, 500);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(reachesCollector()) << i;
    }
    EXPECT_EQ(commlayer::reportBackoff().window(), milliseconds(0));
}

TEST_F(CommLayerTest, AddressesOtherThanHttpFailAtOnceWithoutTraffic) {
    // The rows use the collector's real port, so an address accepted by mistake would show up
    // there as a request.
    const std::string hostPort = "127.0.0.1:" + std::to_string(collector_.port());
    const std::string cases[] = {
        "ftp://" + hostPort + "/statistics.do?a=1",
        "file:///etc/hostname",
        "gopher://" + hostPort + "/statistics.do?a=1",
        "httpx://" + hostPort + "/statistics.do?a=1",
        "http:/" + hostPort + "/statistics.do?a=1",
        hostPort + "/statistics.do?a=1",
        "/statistics.do?systemName=x&cpuId=y",
        "",
        // Control characters make the address malformed; it is refused rather than sent.
        "http://" + hostPort + "/statistics.do?a=1\r\nX-Injected: 1",
    };
    for (const auto& address : cases) {
        SCOPED_TRACE(address);
        const Sent sent = send(address);
        EXPECT_FALSE(sent.ok);
        EXPECT_EQ(sent.reply.dclogRsp.state, 0);
        EXPECT_FALSE(sent.reply.dclogRsp.outbuf.empty());
        // Were a malformed address counted as a failure of the service, one bad address would hold
        // back good reports. It would also turn the later rows into held-back reports that prove
        // nothing.
        EXPECT_EQ(commlayer::reportBackoff().window(), milliseconds(0)) << "not a lost service";
    }
    EXPECT_TRUE(collector_.requests().empty());

    // The scheme is matched without regard to case.
    for (const char* scheme : {"HTTP://", "Http://"}) {
        const Sent sent = send(scheme + hostPort + "/statistics.do?a=1");
        EXPECT_TRUE(sent.ok) << scheme;
        EXPECT_EQ(sent.reply.dclogRsp.state, 200);
    }
    EXPECT_EQ(collector_.requests().size(), 2u);
}

TEST_F(CommLayerTest, BlanksAndHighBytesArriveEncodedAndDecodeBackExactly) {
    // Covers each kind of character: a blank, bytes from 0x80 up, an escape that is already there,
    // a plus sign and punctuation that may stand in a query.
    const std::string query =
        "name=a b&city=Z\xC3\xBCrich&raw=\xFF\x80&kept=%41&plus=1+1&sym=-_.~!*'(),;:@/?";
    const Sent sent = send(report(query));
    ASSERT_TRUE(sent.ok) << sent.reply.dclogRsp.outbuf;
    const auto all = collector_.requests();
    ASSERT_EQ(all.size(), 1u);
    const auto& received = all[0];
    // Just the blank and the high bytes are escaped. The existing %41 must not become %2541, which
    // would decode to the text "%41" instead of "A".
    EXPECT_EQ(received.target,
              "/statistics.do?name=a%20b&city=Z%C3%BCrich&raw=%FF%80&kept=%41&plus=1+1"
              "&sym=-_.~!*'(),;:@/?");
    // The decoding side reads a plus as a blank, so 1+1 arrives as "1 1" although it travelled
    // unchanged.
    const decltype(received.params) expected = {
        {"name", "a b"}, {"city", "Z\xC3\xBCrich"}, {"raw", "\xFF\x80"},
        {"kept", "A"},   {"plus", "1 1"},           {"sym", "-_.~!*'(),;:@/?"},
    };
    EXPECT_EQ(received.params, expected);
}

TEST_F(CommLayerTest, PathIsSentAsGiven) {
    // The dot segment has to survive. A client that tidied the path would send /statistics.do
    // instead.
    const Sent sent = send(collector_.baseUrl() + "/x/../statistics.do?a=1");
    EXPECT_TRUE(sent.ok);
    ASSERT_EQ(collector_.requests().size(), 1u);
    EXPECT_EQ(collector_.requests()[0].target, "/x/../statistics.do?a=1");
}

// Both clients of the HTTP transport, the communication layer and the network library's HTTP
// client, get the redirect itself as their answer: the transport follows none.
TEST_F(CommLayerTest, RedirectsAreNotFollowed) {
    // The target is escaped so that its own question mark and equals sign stay inside the to
    // parameter. Had the redirect been followed, the state would be 200 and not 302.
    const Sent sent = send(collector_.baseUrl() + "/redirect?to=%2Fstatistics.do%3Fa%3D1");
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(sent.reply.dclogRsp.state, 302);

    const int handle = NET_HTTPCLIENT_Create();
    ASSERT_GE(handle, 0);
    const std::string url = collector_.baseUrl() + "/redirect?to=%2Fecho";
    NET_HTTPCLIENT_SHORTLINK_PARAM param{};
    // param holds a bare pointer into url, so url must stay alive and unchanged during the
    // exchange.
    param.pUrl = url.c_str();
    param.dwUrlLen = static_cast<uint32_t>(url.size());
    param.byMethod = NET_HTTP_METHOD_GET;
    EXPECT_EQ(NET_HTTPCLIENT_ShortLinkExchange(handle, &param), 1);
    EXPECT_EQ(param.iStatus, 302);
    NET_HTTPCLIENT_Destroy(handle);

    const auto received = collector_.requests();
    // One request from each client. A followed redirect would add a third with another path.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].path, "/redirect");
    EXPECT_EQ(received[1].path, "/redirect");
}

TEST_F(CommLayerTest, ConsecutiveReportsShareOneConnection) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(send(report("n=" + std::to_string(i))).ok);
    }
    const auto received = collector_.requests();
    ASSERT_EQ(received.size(), 5u);
    for (const auto& r : received) {
        // The remote port is the client's end of the connection. A new connection would normally
        // come from another port, so equal ports show that the first one was reused.
        EXPECT_EQ(r.remotePort, received[0].remotePort) << r.target;
    }
}

TEST_F(CommLayerTest, ReportsStillGoOutAfterTheNetworkLibraryStops) {
    NET_UTILS_Init();
    ASSERT_TRUE(send(report("before=1")).ok);
    NET_UTILS_Fini();
    // The second call has no matching NET_UTILS_Init(). The surplus must not tear down anything
    // the communication layer still uses.
    NET_UTILS_Fini();
    const Sent sent = send(report("after=1"));
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(sent.reply.dclogRsp.state, 200);
}

}  // namespace
