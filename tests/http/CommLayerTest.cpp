/*
 * Sends reports through CReportDclogCommon::request over real loopback connections and checks what
 * lands in the reply, how long a call takes, and when the back-off holds a report back. Requests
 * go either to a Collector, which records what reached it, or to a socket server that fails in a
 * chosen way. The object behind reportBackoff() outlives each test, so the fixture clears it both
 * before and after. A derived fixture also swaps its clock, which lets window lengths be tested
 * without waiting for them.
 */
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
#include "platform/netutils/NetUtils.h"
#include "tests/http/LoopbackSockets.h"
#include "tests/http/TestTimeouts.h"
#include "tools/collector/Collector.h"

namespace {

using commlayer::ConnectionBackoff;
using commlayer::CReportDclogCommon;
using ombrex::collector::Collector;
using ombrex::collector::Faults;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest body that comes back whole in outbuf: of 65537 bytes, the first 65536 are kept.
constexpr size_t kKept = 64 * 1024;

// The outcome of one request() call. A true ok means that a complete answer arrived, not that the
// report was accepted: a 500 gives true as well.
struct Sent {
    bool ok = false;
    protocol::DclogRspData reply;
    Clock::duration took{};
};

// The time is taken around the whole call, so it includes connecting and any wait for a time-out.
// With probe set, the request goes out even while the back-off holds ordinary reports back.
Sent send(const std::string& address, bool probe = false) {
    Sent sent;
    const Clock::time_point start = Clock::now();
    sent.ok = CReportDclogCommon::request(sent.reply, address, probe);
    sent.took = Clock::now() - start;
    return sent;
}

// A report held back and one that went out and failed both give false and state 0, so only the
// text tells them apart. rfind with position 0 is a prefix test; the words must stay in step with
// what request() writes.
bool wasHeldBack(const Sent& sent) {
    return !sent.ok && sent.reply.dclogRsp.state == 0 &&
           sent.reply.dclogRsp.outbuf.rfind("not sent", 0) == 0;
}

class CommLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ends any window still open from earlier in the process, which would hold back this
        // test's first report.
        commlayer::reportBackoff().recordAnswer();
        ASSERT_TRUE(collector_.start("127.0.0.1", 0));
    }

    void TearDown() override {
        collector_.stop();
        // The derived fixture's clock captures its own object, so the real clock must be back
        // before that object is destroyed.
        commlayer::reportBackoff().setClock(&Clock::now);
        commlayer::reportBackoff().recordAnswer();
    }

    std::string report(const std::string& query) const {
        return collector_.baseUrl() + "/statistics.do?" + query;
    }

    // Starts from a fresh Faults, so the delay and dropConnection settings keep their defaults.
    void setAnswer(int status, const std::string& body) {
        Faults faults;
        faults.status = status;
        faults.body = body;
        collector_.setFaults(faults);
    }

    Collector collector_;
};

// With no faults set, the collector answers with an envelope, and state, outbuf and url all come
// from it. The url holds only the path and query, not the scheme and host.
TEST_F(CommLayerTest, AcceptedReportFillsTheReplyFromTheEnvelope) {
    const Sent sent = send(report("systemName=t&cpuId=00-11&seq=0"));
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(sent.reply.dclogRsp.state, 200);
    EXPECT_EQ(sent.reply.dclogRsp.outbuf, "accepted");
    EXPECT_EQ(sent.reply.dclogRsp.url, "/statistics.do?systemName=t&cpuId=00-11&seq=0");

    const auto received = collector_.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].path, "/statistics.do");
    const decltype(received[0].params) expected = {
        {"systemName", "t"}, {"cpuId", "00-11"}, {"seq", "0"}};
    EXPECT_EQ(received[0].params, expected);
}

// The envelope is used only when the HTTP status is 200 and the body is a JSON object whose
// dclogRsp is itself an object. Otherwise state is the HTTP status and outbuf the raw body: the
// 500 row carries an envelope with state 200, yet gives 500 and the whole text. Keys match in
// either case, as the last row shows with 202.
TEST_F(CommLayerTest, OtherAnswersGiveTheHttpStatusAndTheBody) {
    const struct {
        int status;
        std::string body;
        int32_t state;
        std::string outbuf;
    } cases[] = {
        {200, "plain text, not JSON", 200, "plain text, not JSON"},
        {200, R"({"other":{"state":201}})", 200, R"({"other":{"state":201}})"},
        {200, R"({"dclogRsp":"not an object"})", 200, R"({"dclogRsp":"not an object"})"},
        {200, R"([{"dclogRsp":{"state":201}}])", 200, R"([{"dclogRsp":{"state":201}}])"},
        {200, R"({"dclogRsp":{"state":201)", 200, R"({"dclogRsp":{"state":201)"},
        {500, R"({"dclogRsp":{"state":200,"outbuf":"ok"}})", 500,
         R"({"dclogRsp":{"state":200,"outbuf":"ok"}})"},
        {503, "", 503, ""},
        {404, "no such page", 404, "no such page"},
        // The envelope of a 200 answer is read as it is, the service's own state included.
        {200, R"({"dclogRsp":{"state":403,"url":"u","outbuf":"refused"}})", 403, "refused"},
        {200, R"({"DCLOGRSP":{"STATE":202,"OUTBUF":"upper case"}})", 202, "upper case"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        setAnswer(c.status, c.body);
        const Sent sent = send(report("a=1"));
        EXPECT_TRUE(sent.ok) << "a response arrived";
        EXPECT_EQ(sent.reply.dclogRsp.state, c.state);
        EXPECT_EQ(sent.reply.dclogRsp.outbuf, c.outbuf);
    }
    // One request for each row: nothing was retried, and the 500, 503 and 404 answers did not hold
    // back the rows after them.
    EXPECT_EQ(collector_.requests().size(), std::size(cases));
}

// The rows sit on both sides of the limit. In the last one the envelope's start takes 35 bytes, so
// 65501 of the 65536 z's are kept and the closing quote and braces are lost. State 200 instead of
// the envelope's 201 shows that the cut text was not parsed.
TEST_F(CommLayerTest, LongBodiesAreCutAt64KiBAndNotParsed) {
    const std::string envelopeStart = R"({"dclogRsp":{"state":201,"outbuf":")";
    const struct {
        std::string body;
        std::string outbuf;
        int32_t state;
    } cases[] = {
        {std::string(kKept, 'x'), std::string(kKept, 'x'), 200},
        {std::string(kKept + 1, 'x'), std::string(kKept, 'x'), 200},
        {std::string(10 * 1024 * 1024, 'y'), std::string(kKept, 'y'), 200},
        // An envelope that would be accepted, but longer than what is kept.
        {envelopeStart + std::string(kKept, 'z') + "\"}}",
         (envelopeStart + std::string(kKept, 'z')).substr(0, kKept), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        setAnswer(200, c.body);
        const Sent sent = send(report("a=1"));
        EXPECT_TRUE(sent.ok);
        EXPECT_EQ(sent.reply.dclogRsp.state, c.state);
        EXPECT_EQ(sent.reply.dclogRsp.outbuf.size(), c.outbuf.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of up to 64
        // KiB.
        EXPECT_TRUE(sent.reply.dclogRsp.outbuf == c.outbuf);
        EXPECT_LT(sent.took, ombrex::test::kTotalTimeout + ombrex::test::kMargin);
    }
}

// Each way of getting no answer: the report fails within its time-out, and the next report,
// to a service that would answer, is held back without reaching it.
TEST_F(CommLayerTest, NoAnswerFailsInBoundedTimeAndHoldsBackTheNextReport) {
    ombrex::test::RefusedPort refused;
    ombrex::test::SilentServer silent;
    ASSERT_TRUE(silent.start());
    Collector slow;
    ASSERT_TRUE(slow.start("127.0.0.1", 0));
    Faults late;
    late.delay = ombrex::test::kLateAnswer;
    slow.setFaults(late);
    Collector dropping;
    ASSERT_TRUE(dropping.start("127.0.0.1", 0));
    Faults drop;
    drop.dropConnection = true;
    dropping.setFaults(drop);
    using Stall = ombrex::test::StallingServer::Stall;
    ombrex::test::StallingServer continuing(Stall::EndlessContinue);
    ombrex::test::StallingServer trickling(Stall::TrickledHeaders);
    ombrex::test::StallingServer shortBody(Stall::ShortBody);
    for (ombrex::test::StallingServer* stalling : {&continuing, &trickling, &shortBody}) {
        ASSERT_TRUE(stalling->start());
    }

    // The addresses contain the ports chosen at start, so every server has to be running before
    // this table is built.
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        {"connection refused", refused.baseUrl() + "/statistics.do?a=1"},
        {"accepts and never answers", silent.baseUrl() + "/statistics.do?a=1"},
        {"answers after the time-out", slow.baseUrl() + "/statistics.do?a=1"},
        {"closes without answering", dropping.baseUrl() + "/statistics.do?a=1"},
        // Part of an answer came, then the time-out: no better than no answer at all.
        {"endless 100 Continue", continuing.baseUrl() + "/statistics.do?a=1"},
        {"headers one byte a second", trickling.baseUrl() + "/statistics.do?a=1"},
        {"body shorter than announced", shortBody.baseUrl() + "/statistics.do?a=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the window that the previous row's failure opened; otherwise this row's first
        // report would be held back instead of going out.
        commlayer::reportBackoff().recordAnswer();
        collector_.clearRequests();

        const Sent failed = send(c.address);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.reply.dclogRsp.state, 0);
        EXPECT_FALSE(failed.reply.dclogRsp.outbuf.empty());
        EXPECT_FALSE(wasHeldBack(failed)) << "the first report goes out";
        EXPECT_LT(failed.took, ombrex::test::kTotalTimeout + ombrex::test::kMargin);
        // A single failure opens the first window, whatever kind of failure it was.
        EXPECT_EQ(commlayer::reportBackoff().window(), ConnectionBackoff::kFirstWindow);

        // This goes to the healthy collector, not to the address that failed: the window covers
        // all reports, whatever their address.
        const Sent next = send(report("b=2"));
        EXPECT_TRUE(wasHeldBack(next)) << next.reply.dclogRsp.outbuf;
        // The held-back text must contain the earlier failure's text in full, so that the cause is
        // still visible in later replies.
        EXPECT_NE(next.reply.dclogRsp.outbuf.find(failed.reply.dclogRsp.outbuf), std::string::npos)
            << "says why: " << next.reply.dclogRsp.outbuf;
        EXPECT_TRUE(collector_.requests().empty());
    }
    // The silent server can count only connections, as it reads nothing. The servers below count
    // requests, and exactly one each shows that a failed report is not sent again.
    EXPECT_GE(silent.accepted(), 1);
    EXPECT_EQ(slow.requests().size(), 1u);
    EXPECT_EQ(dropping.requests().size(), 1u);
    for (ombrex::test::StallingServer* stalling : {&continuing, &trickling, &shortBody}) {
        EXPECT_EQ(stalling->requests(), 1);
    }
}

// The back-off's clock is moved by hand; the requests are real.
class CommLayerBackoffTest : public CommLayerTest {
  protected:
    void SetUp() override {
        // The base set-up comes first: it clears the window and starts the collector that
        // reachesCollector() relies on.
        CommLayerTest::SetUp();
        // Time stands still between calls to advance(), so the real duration of a request never
        // uses up part of a window.
        commlayer::reportBackoff().setClock(
            [this] { return Clock::time_point(milliseconds(nowMs_.load())); });
    }

    void advance(long ms) { nowMs_ += ms; }

    // A report to the refused port that really went out (and failed).
    void failOnce() {
        const Sent sent = send(refused_.baseUrl() + "/statistics.do?a=1");
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_FALSE(sent.ok);
        ASSERT_FALSE(wasHeldBack(sent)) << sent.reply.dclogRsp.outbuf;
    }

    // Whether a report to the collector reached it.
    bool reachesCollector() {
        const size_t before = collector_.requests().size();
        const Sent sent = send(report("c=3"));
        const bool reached = collector_.requests().size() == before + 1;
        // The collector's record, the result and the held-back text must agree, so a report that
        // went out and got lost fails here. A true return also means that an answer came and ended
        // the window, so where a test calls this matters.
        EXPECT_EQ(reached, sent.ok);
        EXPECT_EQ(reached, !wasHeldBack(sent));
        return reached;
    }

    std::atomic<long> nowMs_{1000000};
    ombrex::test::RefusedPort refused_;
};

// The first failure opens a window of 1000 ms: a report is held back at 0 and at 999 and goes out
// at 1000. That one fails too, so the window becomes 2000 ms, counted from the second failure.
// Reports held back in between neither lengthen the window nor count as failures.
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
    EXPECT_TRUE(reachesCollector());
    // The clock has not moved since the last report, so this one goes out only because no window
    // is open.
    EXPECT_TRUE(reachesCollector());
}

// The clock is never advanced here, so only the probe flag can get a request out while the window
// is open.
TEST_F(CommLayerBackoffTest, ProbeGoesOutInsideTheWindow) {
    failOnce();
    EXPECT_FALSE(reachesCollector());

    // A probe to a service that is still down goes out and fails; the window stays.
    const Sent downProbe = send(refused_.baseUrl() + "/statistics.do?a=1", true);
    EXPECT_FALSE(downProbe.ok);
    EXPECT_FALSE(wasHeldBack(downProbe));
    EXPECT_FALSE(reachesCollector());

    // A probe that is answered ends the window for everyone.
    const Sent probe = send(report("probe=1"), true);
    EXPECT_TRUE(probe.ok);
    EXPECT_EQ(probe.reply.dclogRsp.state, 200);
    EXPECT_EQ(collector_.requests().back().target, "/statistics.do?probe=1");
    EXPECT_TRUE(reachesCollector());
}

// The server sends a 200 status line, headers announcing 100 bytes and only part of that body,
// then closes. The status alone must not count as an answer.
TEST_F(CommLayerBackoffTest, AnAnswerCutShortDoesNotEndTheWindow) {
    ombrex::test::StallingServer cut(ombrex::test::StallingServer::Stall::CutBody);
    ASSERT_TRUE(cut.start());
    failOnce();
    // Sent as a probe because failOnce() has opened the window, and an ordinary report would never
    // reach the server.
    const Sent probe = send(cut.baseUrl() + "/statistics.do?probe=1", true);
    EXPECT_FALSE(wasHeldBack(probe));
    EXPECT_EQ(cut.requests(), 1);
    // The failed probe neither clears the window nor doubles it.
    EXPECT_EQ(commlayer::reportBackoff().window(), ConnectionBackoff::kFirstWindow);
    EXPECT_FALSE(reachesCollector()) << "the service has not shown it answers again";
}

// The back-off asks whether the service can be reached, not whether it is content: a 500 ends the
// window, and three more in a row do not open a new one.
TEST_F(CommLayerBackoffTest, AnyHttpStatusIsAnAnswer) {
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

// These addresses are rejected before any connection is made. The window must stay at zero, or one
// badly formed address would hold back good reports to a working service.
TEST_F(CommLayerTest, AddressesOtherThanHttpFailAtOnceWithoutTraffic) {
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

// Blanks and bytes from 0x80 up are percent-encoded, while existing escapes, plus signs and
// punctuation pass unchanged. The collector then decodes %41 to A and 1+1 to "1 1", so a caller
// who means a literal plus must pass %2B.
TEST_F(CommLayerTest, BlanksAndHighBytesArriveEncodedAndDecodeBackExactly) {
    const std::string query =
        "name=a b&city=Z\xC3\xBCrich&raw=\xFF\x80&kept=%41&plus=1+1&sym=-_.~!*'(),;:@/?";
    const Sent sent = send(report(query));
    ASSERT_TRUE(sent.ok) << sent.reply.dclogRsp.outbuf;
    const auto all = collector_.requests();
    ASSERT_EQ(all.size(), 1u);
    const auto& received = all[0];
    EXPECT_EQ(received.target,
              "/statistics.do?name=a%20b&city=Z%C3%BCrich&raw=%FF%80&kept=%41&plus=1+1"
              "&sym=-_.~!*'(),;:@/?");
    const decltype(received.params) expected = {
        {"name", "a b"}, {"city", "Z\xC3\xBCrich"}, {"raw", "\xFF\x80"},
        {"kept", "A"},   {"plus", "1 1"},           {"sym", "-_.~!*'(),;:@/?"},
    };
    EXPECT_EQ(received.params, expected);
}

// The /x/../ part must not be folded away. ok is true for any HTTP status, so the recorded target
// is the real check.
TEST_F(CommLayerTest, PathIsSentAsGiven) {
    const Sent sent = send(collector_.baseUrl() + "/x/../statistics.do?a=1");
    EXPECT_TRUE(sent.ok);
    ASSERT_EQ(collector_.requests().size(), 1u);
    EXPECT_EQ(collector_.requests()[0].target, "/x/../statistics.do?a=1");
}

// The 302 itself is the answer. The target decodes to /statistics.do?a=1 on the same collector, so
// following it would show up as a second request.
TEST_F(CommLayerTest, RedirectsAreNotFollowed) {
    const Sent sent = send(collector_.baseUrl() + "/redirect?to=%2Fstatistics.do%3Fa%3D1");
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(sent.reply.dclogRsp.state, 302);
    const auto received = collector_.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/redirect");
}

TEST_F(CommLayerTest, ConsecutiveReportsShareOneConnection) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(send(report("n=" + std::to_string(i))).ok);
    }
    const auto received = collector_.requests();
    ASSERT_EQ(received.size(), 5u);
    for (const auto& r : received) {
        // remotePort is the client's end of the connection; the same port on all five requests
        // shows that the connection was kept open between separate calls.
        EXPECT_EQ(r.remotePort, received[0].remotePort) << r.target;
    }
}

// The first report makes sure that the client has been used before the library stops. The second
// NET_UTILS_Fini() checks that stopping twice does no harm, and the last report goes out without
// another NET_UTILS_Init().
TEST_F(CommLayerTest, ReportsStillGoOutAfterTheNetworkLibraryStops) {
    NET_UTILS_Init();
    ASSERT_TRUE(send(report("before=1")).ok);
    NET_UTILS_Fini();
    NET_UTILS_Fini();
    const Sent sent = send(report("after=1"));
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(sent.reply.dclogRsp.state, 200);
}

}  // namespace
