// The collector's connection loop, spoken to over a raw socket: requests that arrive together,
// in pieces or slowly, kept-alive and closed connections, interim answers and answers larger
// than the collector's write buffer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/collector/Collector.h"

namespace ombrex::test {
namespace {

// How long a test waits for bytes the collector owes before it calls the collector hung. The
// collector drops a client that sends nothing for 5 s, so this is longer.
constexpr int kReceiveTimeoutSeconds = 12;

std::string get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: collector.test\r\n" + headers + "\r\n";
}

// One client connection to the collector, read with a bounded wait.
class RawClient {
  public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval wait{kReceiveTimeoutSeconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        int yes = 1;  // each small write leaves as a segment of its own
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    bool send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    // The next answer: its status and body (by its Content-Length; none for a 1xx answer).
    // Status 0 when the connection ended or stalled first.
    std::pair<int, std::string> answer() {
        const size_t headEnd = until("\r\n\r\n");
        if (headEnd == std::string::npos) {
            return {0, ""};
        }
        const std::string head = buffer_.substr(0, headEnd);
        buffer_.erase(0, headEnd + 4);
        const int status = head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
        size_t length = 0;
        const size_t field = head.find("\r\nContent-Length: ");
        if (field != std::string::npos) {
            length = std::stoul(head.substr(field + 18));
        }
        while (buffer_.size() < length && more()) {
        }
        if (buffer_.size() < length) {
            return {0, ""};
        }
        std::string body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return {status, body};
    }

    // Whether the collector ends the connection (before kReceiveTimeoutSeconds) with nothing
    // more to read.
    bool endedByPeer() {
        while (more()) {
        }
        return buffer_.empty() && ended_;
    }

  private:
    // Reads until `mark` is in the buffer; its position, or npos when the connection ended.
    size_t until(const std::string& mark) {
        size_t at = buffer_.find(mark);
        while (at == std::string::npos && more()) {
            at = buffer_.find(mark);
        }
        return at;
    }

    bool more() {
        char chunk[16384];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            ended_ = got == 0 || errno == ECONNRESET;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
    std::string buffer_;
};

// One step of a conversation: send text (in pieces of `piece` bytes when given, with a pause
// between them), expect an answer, or expect the collector to end the connection.
struct Step {
    enum Kind { Send, Answer, Ended } kind;
    std::string text;  // what to send, or the answer's body
    int status = 200;
    size_t piece = 0;
};

Step sendText(const std::string& text, size_t piece = 0) {
    return {Step::Send, text, 0, piece};
}
Step answer(const std::string& body, int status = 200) {
    return {Step::Answer, body, status, 0};
}
Step ended() {
    return {Step::Ended, "", 0, 0};
}

struct Conversation {
    const char* name;
    std::vector<Step> steps;
};

const std::string kLongTarget = "/echo?body=" + std::string(6000, 'y');
const std::string kReportTarget = "/statistics.do?systemName=6917_video_preview_master&cpuId=x1";
const std::string kReportAnswer =
    R"({"dclogRsp":{"state":200,"url":")" + kReportTarget + R"(","outbuf":"accepted"}})";

const Conversation kConversations[] = {
    {"KeptAliveForTheNextRequest",
     {sendText(get("/echo?body=first")), answer("first"), sendText(get("/echo?body=second")),
      answer("second"), sendText(get(kReportTarget)), answer(kReportAnswer)}},
    {"PipelinedRequestsAnsweredInOrder",
     {sendText(get("/echo?body=one") + get(kReportTarget) + get("/echo?body=three")), answer("one"),
      answer(kReportAnswer), answer("three")}},
    {"LongRequestLinePipelinedWithAShortOne",
     {sendText(get(kLongTarget) + get("/echo?body=after")), answer(std::string(6000, 'y')),
      answer("after")}},
    {"RequestInOneBytePieces", {sendText(get("/echo?body=pieces"), 1), answer("pieces")}},
    {"ReportInSmallPieces", {sendText(get(kReportTarget), 7), answer(kReportAnswer)}},
    {"ConnectionCloseEndsAfterTheAnswer",
     {sendText(get("/echo?body=last", "Connection: close\r\n")), answer("last"), ended()}},
    {"InterimAnswerBeforeTheBodyIsSent",
     {sendText("POST /echo HTTP/1.1\r\nHost: collector.test\r\nContent-Length: 5\r\n"
               "Expect: 100-continue\r\n\r\n"),
      answer("", 100), sendText("hello"), answer("POST")}},
    {"AnswerLargerThanTheWriteBuffer",
     {sendText(get("/echo?size=300000")), answer(std::string(300000, 'x')),
      sendText(get("/echo?body=next")), answer("next")}},
    // The library refuses a target with a second "?"; a report is no exception.
    {"TargetWithTwoQueriesRefusedAsBefore",
     {sendText(get("/statistics.do?systemName=x?cpuId=y")), answer("", 400)}},
    {"SlowClientIsDropped", {sendText("GET /echo?body=never HTT"), ended()}},
    {"IdleClientIsDropped", {sendText(get("/echo?body=once")), answer("once"), ended()}},
};

void PrintTo(const Conversation& conversation, std::ostream* out) {
    *out << conversation.name;
}

class CollectorConnection : public ::testing::TestWithParam<Conversation> {
  protected:
    void SetUp() override { ASSERT_TRUE(collector_.start("127.0.0.1", 0)); }
    void TearDown() override { collector_.stop(); }

    collector::Collector collector_;
};

TEST_P(CollectorConnection, AnswersEachRequestOfTheConversation) {
    RawClient client(collector_.port());
    ASSERT_TRUE(client.connected());
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.kind) {
            case Step::Send:
                if (step.piece == 0) {
                    ASSERT_TRUE(client.send(step.text));
                    break;
                }
                for (size_t at = 0; at < step.text.size(); at += step.piece) {
                    ASSERT_TRUE(client.send(step.text.substr(at, step.piece)));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                break;
            case Step::Answer: {
                const auto [status, body] = client.answer();
                ASSERT_EQ(status, step.status);
                ASSERT_EQ(body.size(), step.text.size());
                EXPECT_EQ(body, step.text);
                break;
            }
            case Step::Ended:
                EXPECT_TRUE(client.endedByPeer());
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conversations, CollectorConnection, ::testing::ValuesIn(kConversations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrex::test
