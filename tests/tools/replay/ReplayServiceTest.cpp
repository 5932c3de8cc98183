// ombrex-replay against a statistics service that is not ours (a small Python server): the
// counts follow the library's verdict, not the service's answer text.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/tools/replay/ReplayOutput.h"

namespace ombrex::test {
namespace {

using namespace std::chrono_literals;

// The answer service, started for one test and stopped by it.
class AnswerService {
  public:
    AnswerService(int status, const std::string& body)
        : child_(OMBREX_PYTHON3, {OMBREX_ANSWER_SERVICE, std::to_string(status), body}),
          port_(child_.waitForListening(30s)) {}
    ~AnswerService() { child_.stop(SIGTERM, 10s); }
    AnswerService(const AnswerService&) = delete;
    AnswerService& operator=(const AnswerService&) = delete;

    bool started() const { return port_ != 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string err() const { return child_.err(); }

  private:
    ChildProgram child_;
    int port_;
};

struct ServiceCase {
    const char* name;
    int status;
    std::string body;
    int exitStatus;
    uint64_t accepted;
    std::string reasons;  // what the summary says under it ("" when no report failed)
};

void PrintTo(const ServiceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplayAgainstAnotherService : public ::testing::TestWithParam<ServiceCase> {};

// The demo's nine reports, each answered the same way.
TEST_P(ReplayAgainstAnotherService, CountsFollowTheLibrarysVerdict) {
    const ServiceCase& c = GetParam();
    AnswerService service(c.status, c.body);
    ASSERT_TRUE(service.started()) << service.err();

    const ChildResult r =
        runChild(OMBREX_REPLAY_PATH,
                 {"--service", service.url(), OMBREX_EXAMPLES_DIR "/demo.scenario"}, {}, 120s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exitStatus) << r.out << r.err;
    const auto summary = parseSummary(r.out);
    ASSERT_TRUE(summary) << r.out;
    EXPECT_EQ(summary->sent, 9u);
    EXPECT_EQ(summary->accepted, c.accepted);
    EXPECT_EQ(summary->failed, 9u - c.accepted);
    const size_t reasons = r.out.find("failed reports by reason:\n");
    EXPECT_EQ(reasons == std::string::npos ? std::string() : r.out.substr(reasons), c.reasons);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplayAgainstAnotherService,
    ::testing::Values(
        // Correct envelopes, with an answer text other than the collector's "accepted".
        ServiceCase{"EnvelopeSayingOk", 200, R"({"dclogRsp":{"state":200,"outbuf":"ok"}})", 0, 9,
                    ""},
        ServiceCase{"Unavailable", 503, R"({"dclogRsp":{"state":200,"outbuf":"accepted"}})", 1, 0,
                    "failed reports by reason:\n"
                    "  9  HTTP 503, state 0: the HTTP status is not 200\n"}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrex::test
