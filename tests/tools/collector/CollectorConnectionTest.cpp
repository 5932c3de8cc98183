// The collector's connections, spoken to over a raw socket: requests that arrive together, in
// pieces or slowly, kept-alive and closed connections, interim answers and answers larger than
// a socket's buffer; and a table of requests hostile to HTTP's framing, each answered and
// counted by the rule written with it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tools/collector/ReportSamples.h"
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

    // Ends the sending side and gives every byte the collector writes until it closes (or
    // stalls for kReceiveTimeoutSeconds).
    std::string everythingAfterEnd() {
        ::shutdown(fd_, SHUT_WR);
        while (more()) {
        }
        return buffer_;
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
    // A "?" inside the query is part of it (RFC 3986): the report is answered.
    {"TargetWithTwoQueriesIsAReport",
     {sendText(get("/statistics.do?systemName=x?cpuId=y")),
      answer(R"({"dclogRsp":{"state":200,"url":"/statistics.do?systemName=x?cpuId=y",)"
             R"("outbuf":"accepted"}})")}},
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

// A report request in the form libcurl sends, with `head` between the request line and the
// blank line.
std::string report(const std::string& query, const std::string& head) {
    return "GET /statistics.do?" + query + " HTTP/1.1\r\n" + head + "\r\n";
}

const std::string kPlainHead = "Host: 127.0.0.1:8080\r\nAccept: */*\r\n";

// Bytes sent on one connection, and what the collector makes of them: the statuses of its
// answers in order, and the reports it counts as accepted and as rejected (a refused one among
// them). The rule: a head that HTTP's framing refuses (bare LF line ends, a bad field or
// target) is answered 400 and ends the connection; every other request is answered, a GET's
// body read and discarded.
struct Exchange {
    const char* name;
    std::string text;
    std::vector<int> statuses;
    uint64_t accepted;
    uint64_t rejected;
};

std::vector<Exchange> exchanges() {
    const std::string master = queryOf(masterReport());
    const std::string wrong = queryOf(withTable(masterReport(), "6917_no_such_table"));
    const std::string plain = report(master, kPlainHead);
    return {
        {"PlainReport", plain, {200}, 1, 0},
        {"RejectedReport", report(wrong, kPlainHead), {200}, 0, 1},
        {"HostOnly", report(master, "Host: collector.test\r\n"), {200}, 1, 0},
        {"HeaderNamesInAnyCase",
         report(master, "HOST: a.test\r\nuser-agent: x/1\r\n"),
         {200},
         1,
         0},
        {"EscapesAndControlsInTheAnswer",
         report("systemName=%22%5C%01%0A&cpuId=%C3%A9", kPlainHead),
         {200},
         0,
         1},
        {"ThreePipelinedReports", plain + plain + plain, {200, 200, 200}, 3, 0},
        {"ReportThenOtherRequests",
         plain + get("/echo?body=x") + plain + get("/nowhere"),
         {200, 200, 200, 404},
         2,
         0},
        {"MissingHost", report(master, "Accept: */*\r\n"), {200}, 1, 0},
        {"HostTwice", report(master, "Host: a.test\r\nHost: b.test\r\n"), {200}, 1, 0},
        {"EmptyHost", report(master, "Host:\r\n"), {200}, 1, 0},
        {"BareLineFeeds",
         "GET /statistics.do?" + master + " HTTP/1.1\nHost: a.test\nAccept: */*\n\n",
         {400},
         0,
         1},
        {"BareLineFeedAfterTheHeaders", report(master, "Host: a.test\n"), {400}, 0, 1},
        // A folded field is read as one, as RFC 9112 allows.
        {"FoldedHeader",
         report(master, "Host: a.test\r\nAccept: text/plain,\r\n */*\r\n"),
         {200},
         1,
         0},
        {"BlankBeforeTheColon", report(master, "Host : a.test\r\n"), {400}, 0, 1},
        {"NulInAValue", report(master, std::string("Host: a.te\0st\r\n", 15)), {400}, 0, 1},
        {"CarriageReturnInAValue", report(master, "Host: a.te\rst\r\n"), {400}, 0, 1},
        {"ByteOver127InAValue",
         report(master, "Host: a.test\r\nUser-Agent: caf\xc3\xa9\r\n"),
         {200},
         1,
         0},
        {"HeaderLineOf9KiB",
         report(master, "Host: a.test\r\nUser-Agent: " + std::string(9 * 1024, 'u') + "\r\n"),
         {200},
         1,
         0},
        {"ManyHeaders",
         report(
             master, kPlainHead +
                         [] {
                             std::string many;
                             for (int i = 0; i < 200; ++i) {
                                 many += "X-Field-" + std::to_string(i) + ": v\r\n";
                             }
                             return many;
                         }()),
         {200},
         1,
         0},
        // A GET's body is read and discarded: a report inside it is no report.
        {"ContentLengthOnAGet",
         report(master, kPlainHead + "Content-Length: " + std::to_string(plain.size()) + "\r\n") +
             plain,
         {200},
         1,
         0},
        {"TransferEncodingOnAGet",
         report(master, kPlainHead + "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n" +
             plain,
         {200, 200},
         2,
         0},
        {"ContentLengthWithTransferEncoding",
         report(master, kPlainHead + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") +
             "0\r\n\r\n" + plain,
         {400},
         0,
         1},
        {"ExpectContinue", report(master, kPlainHead + "Expect: 100-continue\r\n"), {200}, 1, 0},
        {"ConnectionClose",
         report(master, kPlainHead + "Connection: close\r\n") + plain,
         {200},
         1,
         0},
        {"ConnectionKeepAlive",
         report(master, kPlainHead + "Connection: keep-alive\r\n"),
         {200},
         1,
         0},
        {"AcceptEncoding",
         report(master, kPlainHead + "Accept-Encoding: gzip, br\r\n"),
         {200},
         1,
         0},
        // Methods are case-sensitive: "get" is no GET, so no report.
        {"LowercaseMethod",
         "get /statistics.do?" + master + " HTTP/1.1\r\n" + kPlainHead + "\r\n",
         {404},
         0,
         0},
        {"HeadMethod",
         "HEAD /statistics.do?" + master + " HTTP/1.1\r\n" + kPlainHead + "\r\n",
         {200},
         0,
         0},
        {"AbsoluteFormTarget",
         "GET http://a.test/statistics.do?" + master + " HTTP/1.1\r\n" + kPlainHead + "\r\n",
         {404},
         0,
         0},
        {"Http10",
         "GET /statistics.do?" + master + " HTTP/1.0\r\n" + kPlainHead + "\r\n" + plain,
         {200},
         1,
         0},
        {"Http10KeptAlive",
         "GET /statistics.do?" + master + " HTTP/1.0\r\n" + kPlainHead +
             "Connection: keep-alive\r\n\r\n" + plain,
         {200, 200},
         2,
         0},
        {"FragmentInTheTarget", report(master + "#part", kPlainHead), {200}, 1, 0},
        {"SecondQuestionMark", report("systemName=x?cpuId=y", kPlainHead), {200}, 0, 1},
        {"TabInTheTarget", report("systemName=x\tcpuId=y", kPlainHead), {400}, 0, 1},
        // Bytes over 127 in a target are taken as they come; the table is unknown.
        {"ByteOver127InTheTarget", report("systemName=caf\xc3\xa9", kPlainHead), {200}, 0, 1},
        {"HeadNotEnded", "GET /statistics.do?" + master + " HTTP/1.1\r\n" + kPlainHead, {}, 0, 0},
        {"LineNotEnded", "GET /statistics.do?" + master, {}, 0, 0},
    };
}

void PrintTo(const Exchange& exchange, std::ostream* out) {
    *out << exchange.name;
}

// The statuses of the answers in `transcript`, in order: each head, and its body by its
// Content-Length (a HEAD answer, the last, has none).
std::vector<int> statusesOf(const std::string& transcript) {
    std::vector<int> statuses;
    size_t at = 0;
    while (at + 12 <= transcript.size() && transcript.compare(at, 7, "HTTP/1.") == 0) {
        const size_t headEnd = transcript.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) {
            break;
        }
        const std::string head = transcript.substr(at, headEnd - at);
        statuses.push_back(std::stoi(head.substr(9, 3)));
        size_t length = 0;
        const size_t field = head.find("\r\nContent-Length: ");
        if (field != std::string::npos) {
            length = std::stoul(head.substr(field + 18));
        }
        at = headEnd + 4 + length;
    }
    return statuses;
}

class CollectorExchange : public ::testing::TestWithParam<Exchange> {
  protected:
    void SetUp() override {
        collector_.setCheckReports(true);
        ASSERT_TRUE(collector_.start("127.0.0.1", 0));
    }
    void TearDown() override { collector_.stop(); }

    collector::Collector collector_;
};

TEST_P(CollectorExchange, AnswersAndCountsByTheRule) {
    const Exchange& exchange = GetParam();
    RawClient client(collector_.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(exchange.text));
    const std::string transcript = client.everythingAfterEnd();
    EXPECT_EQ(statusesOf(transcript), exchange.statuses) << transcript.substr(0, 2000);
    const collector::ReportCounts counts = collector_.totals().all();
    EXPECT_EQ(counts.accepted, exchange.accepted);
    EXPECT_EQ(counts.rejected, exchange.rejected);
    EXPECT_EQ(counts.received, exchange.accepted + exchange.rejected);
}

INSTANTIATE_TEST_SUITE_P(Requests, CollectorExchange, ::testing::ValuesIn(exchanges()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrex::test
