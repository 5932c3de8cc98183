// Report addresses, table names, the verdict and the log lines of the report manager, with the
// fake communication layer recording what it is handed.

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <ombrex/Records/IChart.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include <ombrex/ReportManager/ReportManager.h>
#include "ReportManager/ReportManagerPeer.h"
#include "tests/support/FakeHardwareSignature.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingTransport.h"

namespace ombrex {
namespace test {
namespace {

using Records = std::vector<std::shared_ptr<protocol::IChart>>;

// A record whose query parameters are a fixed text.
class FixedChart : public protocol::IChart {
  public:
    explicit FixedChart(std::string text) : text_(std::move(text)) {}
    std::string toQueryString() const override { return text_; }

  private:
    std::string text_;
};

std::shared_ptr<protocol::IChart> chart(const std::string& text) {
    return std::make_shared<FixedChart>(text);
}

class ReportManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RecordingTransport::reset();
        manager().initManager("http://127.0.0.1:8080");
    }

    static CReportManager& manager() { return Base::CSingleton<CReportManager>::Instance(); }

    // The one address the fake received for the report just made.
    static std::string onlyAddress() {
        const std::vector<std::string> addresses = RecordingTransport::addresses();
        EXPECT_EQ(addresses.size(), 1u);
        return addresses.empty() ? std::string() : addresses.back();
    }
};

TEST_F(ReportManagerTest, HostIdentifierComesFromTheHardwareSignatureAtCreation) {
    EXPECT_EQ(ReportManagerPeer::cpuId(), kFakeDefaultMac);
}

struct AddressCase {
    const char* name;
    std::string base;
    int table;
    std::vector<std::string> records;
    std::string expected;  // with "ID" standing for the host identifier
};

// Names the case in test output.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class AddressFormatTest : public ReportManagerTest,
                          public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressFormatTest, AddressIsBaseThenPathThenHostThenRecords) {
    const AddressCase& c = GetParam();
    manager().initManager(c.base);
    Records records;
    for (const std::string& text : c.records)
        records.push_back(chart(text));
    manager().reportDCLog(records, static_cast<DCLogTableType>(c.table));

    std::string expected = c.expected;
    const size_t id = expected.find("cpuId=ID");
    ASSERT_NE(id, std::string::npos);
    expected.replace(id, 8, std::string("cpuId=") + kFakeDefaultMac);
    EXPECT_EQ(onlyAddress(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressFormatTest,
    ::testing::Values(
        AddressCase{"OneMaster",
                    "http://127.0.0.1:8080",
                    3,
                    {"a=1&b=2"},
                    "http://127.0.0.1:8080/statistics.do?systemName=6917_video_preview_master"
                    "&cpuId=ID&a=1&b=2"},
        AddressCase{"EmptyList",
                    "http://127.0.0.1:8080",
                    4,
                    {},
                    "http://127.0.0.1:8080/statistics.do?systemName=6917_video_preview_sub"
                    "&cpuId=ID"},
        AddressCase{"BaseEndingInSlash",
                    "http://127.0.0.1:8080/dc/",
                    4,
                    {"x=1"},
                    "http://127.0.0.1:8080/dc//statistics.do?systemName=6917_video_preview_sub"
                    "&cpuId=ID&x=1"},
        AddressCase{"TwoRecordsInListOrder",
                    "http://h",
                    2,
                    {"second=2", "first=1"},
                    "http://h/statistics.do?systemName=6917_func_info&cpuId=ID&second=2"
                    "&first=1"},
        AddressCase{"EmptyRecordText",
                    "http://h",
                    0,
                    {"", "z=9"},
                    "http://h/statistics.do?systemName=6917_hard_res&cpuId=ID&&z=9"},
        AddressCase{
            "EmptyBase", "", 1, {"q=1"}, "/statistics.do?systemName=6917_res_info&cpuId=ID&q=1"},
        AddressCase{"BaseUsedAsGiven",
                    "  weird base?x=1 ",
                    3,
                    {},
                    "  weird base?x=1 /statistics.do?systemName=6917_video_preview_master"
                    "&cpuId=ID"},
        AddressCase{"UnknownTable",
                    "http://h",
                    5,
                    {"p=1"},
                    "http://h/statistics.do?systemName=&cpuId=ID&p=1"},
        AddressCase{
            "NegativeTable", "http://h", -1, {}, "http://h/statistics.do?systemName=&cpuId=ID"},
        AddressCase{
            "LargeTable", "http://h", 1000, {}, "http://h/statistics.do?systemName=&cpuId=ID"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST_F(ReportManagerTest, RecordTextIsAppendedUpToItsFirstNul) {
    manager().reportDCLog({chart(std::string("a=1\0hidden=2", 12)), chart("b=3")},
                          DCLogVideoPreviewSub);
    EXPECT_EQ(onlyAddress(), std::string("http://127.0.0.1:8080/statistics.do?systemName="
                                         "6917_video_preview_sub&cpuId=") +
                                 kFakeDefaultMac + "&a=1&b=3");
}

TEST_F(ReportManagerTest, RealRecordsAreRenderedWithTheirParameters) {
    auto sub = std::make_shared<protocol::VideoPreviewSub>();
    sub->clientType = 82;
    sub->seq = 1;
    sub->err = 5;
    sub->flow = "2";
    auto master = std::make_shared<protocol::VideoPreviewMaster>();
    master->sn = "SER";
    manager().reportDCLog({sub, master}, DCLogVideoPreviewSub);
    EXPECT_EQ(onlyAddress(),
              std::string("http://127.0.0.1:8080/statistics.do?systemName=6917_video_preview_sub"
                          "&cpuId=") +
                  kFakeDefaultMac +
                  "&clientType=82&clnver=&uuid=&sdkuuid=&seq=1&sbt=&via=-1&sst=&flow=2"
                  "&clientType=-1&display_t=&stop_t=&data_t=&clnver=&start_t=&cn=-1&sn=SER&r=-1"
                  "&v1=-1&pw=&via=-1&uuid=&repr=-1&playtype=-1");
}

TEST_F(ReportManagerTest, EachReportIsSentOnItsOwnWithFlagFalse) {
    manager().reportDCLog({chart("n=1")}, DCLogVideoPreviewMaster);
    manager().reportDCLog({chart("n=2")}, DCLogVideoPreviewSub);
    const std::vector<RecordedRequest> requests = RecordingTransport::requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].address.find("video_preview_master&cpuId="), std::string::npos);
    EXPECT_EQ(requests[0].address.substr(requests[0].address.size() - 4), "&n=1");
    EXPECT_NE(requests[1].address.find("video_preview_sub&cpuId="), std::string::npos);
    EXPECT_EQ(requests[1].address.substr(requests[1].address.size() - 4), "&n=2");
    EXPECT_FALSE(requests[0].flag);
    EXPECT_FALSE(requests[1].flag);
}

struct TableCase {
    int value;
    const char* name;
};

// Names the case in test output.
void PrintTo(const TableCase& c, std::ostream* os) {
    *os << "table " << c.value;
}

class TableNameTest : public ReportManagerTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableNameTest, TableTypeSelectsItsName) {
    EXPECT_EQ(ReportManagerPeer::tableName(static_cast<DCLogTableType>(GetParam().value)),
              GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TableNameTest,
    ::testing::Values(TableCase{0, "6917_hard_res"}, TableCase{1, "6917_res_info"},
                      TableCase{2, "6917_func_info"}, TableCase{3, "6917_video_preview_master"},
                      TableCase{4, "6917_video_preview_sub"}, TableCase{5, ""}, TableCase{-1, ""},
                      TableCase{1000, ""}, TableCase{INT32_MIN, ""}, TableCase{INT32_MAX, ""}));

TEST_F(ReportManagerTest, SecondInitManagerReplacesTheFirst) {
    manager().initManager("http://127.0.0.1:1/first");
    manager().initManager("http://127.0.0.1:2/second");
    EXPECT_EQ(ReportManagerPeer::baseUrl(), "http://127.0.0.1:2/second");
    manager().reportDCLog({}, DCLogVideoPreviewMaster);
    EXPECT_EQ(onlyAddress().rfind("http://127.0.0.1:2/second/statistics.do?", 0), 0u);
}

TEST_F(ReportManagerTest, InitManagerWithItsOwnAddressKeepsIt) {
    manager().initManager("http://127.0.0.1:3/self");
    manager().initManager(ReportManagerPeer::baseUrl());
    EXPECT_EQ(ReportManagerPeer::baseUrl(), "http://127.0.0.1:3/self");
}

TEST_F(ReportManagerTest, ReleaseManagerChangesNothing) {
    manager().initManager("http://127.0.0.1:4/kept");
    manager().reportDCLog({chart("k=1")}, DCLogVideoPreviewSub);
    const std::string cpuId = ReportManagerPeer::cpuId();
    manager().releaseManager();
    manager().releaseManager();
    EXPECT_EQ(ReportManagerPeer::baseUrl(), "http://127.0.0.1:4/kept");
    EXPECT_EQ(ReportManagerPeer::cpuId(), cpuId);
    manager().reportDCLog({chart("k=1")}, DCLogVideoPreviewSub);
    const std::vector<std::string> addresses = RecordingTransport::addresses();
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[0], addresses[1]);
}

// The reply the fake gives, the verdict dcLogInfo draws from it and its log lines.
struct VerdictCase {
    const char* name;
    TransportReply reply;
    bool accepted;
    std::string warning;  // the Warn line up to ", url: ", when not accepted
};

// Names the case in test output.
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

TransportReply replyOf(int32_t state, bool result, const std::string& outbuf, long httpStatus,
                       const std::string& replyState, const std::string& reason) {
    TransportReply reply;
    reply.state = state;
    reply.result = result;
    reply.outbuf = outbuf;
    reply.httpStatus = httpStatus;
    reply.replyState = replyState;
    reply.reason = reason;
    return reply;
}

class VerdictTest : public ReportManagerTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTest, OnlyState200CountsAsAcceptedAndEveryOtherReportWarns) {
    const VerdictCase& c = GetParam();
    RecordingTransport::setStandingReply(c.reply);
    LogCapture capture;

    const std::string url =
        "http://127.0.0.1:5/statistics.do?systemName=6917_video_preview_sub&cpuId=y&v=1";
    EXPECT_EQ(ReportManagerPeer::dcLogInfo(url), c.accepted);
    EXPECT_EQ(onlyAddress(), url);
    EXPECT_FALSE(RecordingTransport::requests().at(0).flag);

    const std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), c.accepted ? 1u : 2u);
    EXPECT_EQ(lines[0].level, "INFO");
    EXPECT_EQ(lines[0].message, std::string("dcLogInfo ret: ") + (c.reply.result ? "1" : "0") +
                                    ", url: " + url + ", info: " + c.reply.outbuf);
    if (!c.accepted) {
        EXPECT_EQ(lines[1].level, "WARN");
        EXPECT_EQ(lines[1].message, c.warning + ", url: " + url);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, VerdictTest,
    ::testing::Values(
        VerdictCase{"AcceptedAndSent", replyOf(200, true, "accepted", 200, "200", ""), true, ""},
        VerdictCase{"AcceptedThoughRequestFailed", replyOf(200, false, "ok", 0, "200", ""), true,
                    ""},
        VerdictCase{"RefusedThoughRequestSucceeded",
                    replyOf(500, true, "server error", 500, "0", "the HTTP status is not 200"),
                    false,
                    "DCLog report not accepted: table 6917_video_preview_sub, HTTP 500, state 0: "
                    "the HTTP status is not 200"},
        VerdictCase{"NoAnswer", replyOf(0, false, "refused", 0, "0", "Connection refused"), false,
                    "DCLog report not accepted: table 6917_video_preview_sub, no answer, state 0: "
                    "Connection refused"},
        VerdictCase{"OtherReplyState",
                    replyOf(0, true, "created", 200, "201", "the reply state is not 200"), false,
                    "DCLog report not accepted: table 6917_video_preview_sub, HTTP 200, state "
                    "201: the reply state is not 200"},
        // A layer that gives no reason still leaves one in the line.
        VerdictCase{"NoReasonGiven", replyOf(404, true, "", 404, "0", ""), false,
                    "DCLog report not accepted: table 6917_video_preview_sub, HTTP 404, state 0: "
                    "the reply state is not 200"}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST_F(ReportManagerTest, ReportLogsTheAddressThenTheVerdictThenTheWarning) {
    RecordingTransport::setStandingReply(
        replyOf(503, true, "busy", 503, "0", "the HTTP status is not 200"));
    LogCapture capture;

    manager().reportDCLog({chart("a=1")}, DCLogVideoPreviewMaster);
    const std::string address = onlyAddress();
    const std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, "INFO");
    EXPECT_EQ(lines[0].message, "DCLog report info: " + address);
    EXPECT_EQ(lines[1].level, "INFO");
    EXPECT_EQ(lines[1].message, "dcLogInfo ret: 1, url: " + address + ", info: busy");
    EXPECT_EQ(lines[2].level, "WARN");
    EXPECT_EQ(lines[2].message,
              "DCLog report not accepted: table 6917_video_preview_master, HTTP 503, state 0: the "
              "HTTP status is not 200, url: " +
                  address);
    // The location reads the same on every machine: relative to the source tree.
    for (const auto& location : capture.locations())
        EXPECT_STREQ(location.getFileName(), "ReportManager/ReportManager.cpp");
}

// The table in the warning is the one the address names, whatever the base holds.
TEST_F(ReportManagerTest, WarningNamesTheTableOfTheAddress) {
    RecordingTransport::setStandingReply(replyOf(0, false, "down", 0, "0", "down"));
    const struct {
        std::string base;
        int table;
        std::string named;
    } cases[] = {
        {"http://h/statistics.do?systemName=6917_hard_res", 4, "6917_video_preview_sub"},
        {"http://h", 7, ""},
        {"http://h", 0, "6917_hard_res"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        manager().initManager(c.base);
        LogCapture capture;
        manager().reportDCLog({chart("a=1")}, static_cast<DCLogTableType>(c.table));
        const std::vector<LogLine> lines = capture.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2].message.rfind("DCLog report not accepted: table " + c.named +
                                             ", no answer, state 0: down, url: ",
                                         0),
                  0u)
            << lines[2].message;
    }
}

// The three lines of a refused report show the address with its password masked and at most
// 64 KiB of it; the communication layer gets the address whole, password and all.
TEST_F(ReportManagerTest, ReportLinesMaskThePasswordAndCapTheAddress) {
    const std::string base = "http://user:s3cret@127.0.0.1:8080";
    const std::string masked = "http://***@127.0.0.1:8080";
    manager().initManager(base);
    const std::string longValue = "v=" + std::string(1 << 20, 'x');
    for (const std::string& record : {std::string("a=1"), longValue}) {
        SCOPED_TRACE(record.size());
        RecordingTransport::reset();
        RecordingTransport::setStandingReply(
            replyOf(503, true, "busy", 503, "0", "the HTTP status is not 200"));
        LogCapture capture;
        manager().reportDCLog({chart(record)}, DCLogVideoPreviewSub);
        const std::string address = onlyAddress();
        ASSERT_EQ(address.rfind(base + "/statistics.do?", 0), 0u);
        ASSERT_EQ(address.substr(address.size() - record.size()), record);

        std::string shown = masked + address.substr(base.size());
        if (shown.size() > 64 * 1024)
            shown =
                shown.substr(0, 64 * 1024) + "... (" + std::to_string(address.size()) + " bytes)";
        const std::vector<LogLine> lines = capture.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].message, "DCLog report info: " + shown);
        EXPECT_EQ(lines[1].message, "dcLogInfo ret: 1, url: " + shown + ", info: busy");
        EXPECT_EQ(lines[2].message,
                  "DCLog report not accepted: table 6917_video_preview_sub, HTTP 503, state 0: the "
                  "HTTP status is not 200, url: " +
                      shown);
    }
}

// A service's answer and a transport's error text may repeat the address: on the report's lines
// the credentials' texts are masked there too, and the rest of the text is kept.
TEST_F(ReportManagerTest, AnswerAndReasonRepeatingTheCredentialsAreMasked) {
    manager().initManager("http://operator7:s3cret-81@127.0.0.1:8080");
    RecordingTransport::setStandingReply(replyOf(404, true, "no page /dc/s3cret-81 for operator7",
                                                 404, "0", "refused operator7:s3cret-81"));
    LogCapture capture;
    manager().reportDCLog({chart("a=1")}, DCLogVideoPreviewSub);
    const std::string shown =
        "http://***@127.0.0.1:8080" +
        onlyAddress().substr(std::string("http://operator7:s3cret-81@127.0.0.1:8080").size());
    const std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].message,
              "dcLogInfo ret: 1, url: " + shown + ", info: no page /dc/*** for ***");
    EXPECT_EQ(lines[2].message,
              "DCLog report not accepted: table 6917_video_preview_sub, HTTP 404, state 0: "
              "refused ***:***, url: " +
                  shown);
}

// With the "ombrex" logger at WARN, as many hosts run it, an accepted report leaves no line and
// a refused one its Warn line alone, the password still masked, whether it comes through
// reportDCLog (which asks for the level once for both Info lines) or dcLogInfo.
TEST_F(ReportManagerTest, AtWarnARefusedReportLeavesOnlyItsWarnLineMasked) {
    const std::string base = "http://user:s3cret@127.0.0.1:8080";
    manager().initManager(base);
    LogCapture capture;
    const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ombrex");
    const log4cxx::LevelPtr saved = logger->getLevel();
    logger->setLevel(log4cxx::Level::getWarn());

    RecordingTransport::setStandingReply(replyOf(200, true, "accepted", 200, "200", ""));
    manager().reportDCLog({chart("a=1")}, DCLogVideoPreviewSub);
    EXPECT_TRUE(ReportManagerPeer::dcLogInfo(base + "/statistics.do?b=2"));
    EXPECT_TRUE(capture.lines().empty());

    RecordingTransport::reset();
    RecordingTransport::setStandingReply(
        replyOf(503, true, "busy", 503, "0", "the HTTP status is not 200"));
    manager().reportDCLog({chart("a=1")}, DCLogVideoPreviewSub);
    const std::string address = onlyAddress();
    EXPECT_FALSE(ReportManagerPeer::dcLogInfo(address));
    logger->setLevel(saved);

    const std::string warning =
        "DCLog report not accepted: table 6917_video_preview_sub, HTTP 503, state 0: the HTTP "
        "status is not 200, url: http://***@127.0.0.1:8080" +
        address.substr(base.size());
    const std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.level, "WARN");
        EXPECT_EQ(line.message, warning);
    }
}

// A base address that changes the requests built on it gets one Warn line from initManager,
// its password masked; it is still used exactly as given. A sound base gets no line.
TEST_F(ReportManagerTest, InitManagerWarnsOnceOfABaseThatChangesTheRequest) {
    const std::string faulty = "http://user:s3cret@127.0.0.1:8080/dc/";
    {
        LogCapture capture;
        manager().initManager(faulty);
        const std::vector<LogLine> lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, "WARN");
        EXPECT_EQ(lines[0].message,
                  "base address http://***@127.0.0.1:8080/dc/ is used as given, but it ends "
                  "in '/': report paths read \"//statistics.do\"");
    }
    EXPECT_EQ(ReportManagerPeer::baseUrl(), faulty);
    manager().reportDCLog({}, DCLogVideoPreviewSub);
    EXPECT_EQ(onlyAddress().rfind(faulty + "/statistics.do?", 0), 0u);

    LogCapture capture;
    manager().initManager("http://user:s3cret@127.0.0.1:8080/dc");
    manager().initManager(ReportManagerPeer::baseUrl());
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ReportManagerTest, ExceptionFromTheCommunicationLayerReachesTheCaller) {
    TransportReply reply;
    reply.throws = true;
    reply.outbuf = "no route";
    RecordingTransport::queueReply(reply);
    EXPECT_THROW(manager().reportDCLog({chart("a=1")}, DCLogVideoPreviewSub), std::runtime_error);
    // Nothing stays behind: the next report goes out on its own.
    manager().reportDCLog({chart("b=2")}, DCLogVideoPreviewSub);
    const std::vector<std::string> addresses = RecordingTransport::addresses();
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[1].substr(addresses[1].size() - 4), "&b=2");
    EXPECT_EQ(addresses[1].find("a=1"), std::string::npos);
}

}  // namespace
}  // namespace test
}  // namespace ombrex
