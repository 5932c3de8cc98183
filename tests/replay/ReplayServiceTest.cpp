// ombrex-replay against a statistics service that is not ours (a small Python server): the
// counts follow the library's verdict, not the service's answer text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/collector/ChildProgram.h"
#include "tests/replay/ChildProcess.h"
#include "tests/replay/ReplayOutput.h"

namespace ombrex::test {
namespace {

using namespace std::chrono_literals;

// The answer service, started for one test and stopped by it.
class AnswerService {
  public:
    // The child is started first and the port is then read from it, so m_child has to stay
    // declared before m_port. The constructor blocks for up to 30 seconds until the service says
    // where it listens.
    AnswerService(int status, const std::string& body)
        : m_child(OMBREX_PYTHON3, {OMBREX_ANSWER_SERVICE, std::to_string(status), body}),
          m_port(m_child.waitForListening(30s)) {}
    ~AnswerService() { m_child.stop(15, 10s); }
    AnswerService(const AnswerService&) = delete;
    AnswerService& operator=(const AnswerService&) = delete;

    // A port of 0 stands for a service that never reported one, so tests check this before they
    // use url().
    bool started() const { return m_port != 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string err() const { return m_child.err(); }

  private:
    ChildProgram m_child;
    int m_port;
};

ChildResult replayDemo(const std::string& service) {
    return runChild(OMBREX_REPLAY_PATH,
                    {"--service", service, OMBREX_EXAMPLES_DIR "/demo.scenario"}, {}, 120s);
}

// The envelope carries state 200 but the text "ok", and all nine reports of the demo scenario must
// still count as accepted, with exit status 0.
TEST(ReplayAgainstAnotherService, CorrectEnvelopesWithAnotherTextAreAllAccepted) {
    AnswerService service(200, R"({"dclogRsp":{"state":200,"outbuf":"ok"}})");
    ASSERT_TRUE(service.started()) << service.err();

    const ChildResult r = replayDemo(service.url());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto summary = parseSummary(r.out);
    ASSERT_TRUE(summary) << r.out;
    EXPECT_EQ(summary->sent, 9u);
    EXPECT_EQ(summary->accepted, 9u);
    EXPECT_EQ(summary->failed, 0u);
    // With no failure the heading of the reasons must be missing altogether, not followed by an
    // empty list.
    EXPECT_EQ(r.out.find("failed reports by reason"), std::string::npos) << r.out;
}

// The body is an envelope with state 200, so the HTTP status 503 alone has to turn all nine
// reports into failures and the exit status into 1.
TEST(ReplayAgainstAnotherService, UnavailableServiceFailsEveryReportAndSaysWhy) {
    AnswerService service(503, R"({"dclogRsp":{"state":200,"outbuf":"accepted"}})");
    ASSERT_TRUE(service.started()) << service.err();

    const ChildResult r = replayDemo(service.url());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto summary = parseSummary(r.out);
    ASSERT_TRUE(summary) << r.out;
    EXPECT_EQ(summary->sent, 9u);
    EXPECT_EQ(summary->accepted, 0u);
    EXPECT_EQ(summary->failed, 9u);
    // Nine equal failures are folded into one line with their count. It shows state 0 although the
    // body says 200.
    EXPECT_NE(r.out.find("failed reports by reason:\n"
                         "  9  HTTP 503, state 0: the HTTP status is not 200\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace ombrex::test
