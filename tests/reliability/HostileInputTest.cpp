// Hostile text through the public API: as master key, device serial and SDK identifier. Every
// report reaches the service with exactly the client's bytes once decoded, with its usual
// parameters and no others, and every log line stays one line.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ombrex/ombrex.h>

#include "tests/reliability/HostileValues.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::reliability {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

class HostileInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(collector_.start());
        reports_.initManager(collector_.baseUrl());
    }
    void TearDown() override { collector_.stop(); }

    // A preview under `key` with device `serial` and one attempt of `sdk`, 4096 bytes, closed.
    void closePreview(const std::string& key, const std::string& serial, const std::string& sdk) {
        ASSERT_TRUE(registry_.addMaster(key, 1));
        registry_.updateBase(key, serial, 3, 1);
        ASSERT_TRUE(registry_.addSub(key, sdk, 6, 0));
        registry_.updateFlow(key, 4096);
        registry_.reportMaster(key);
        EXPECT_FALSE(registry_.findMaster(key));
    }

    // The two reports of the last closing: its attempt, then the preview. Each has exactly its
    // table's parameters; the attempt belongs to the preview.
    void expectClosing(const std::string& serial, const std::string& sdk) {
        const std::vector<ReceivedRequest> requests = collector_.requests();
        ASSERT_THAT(requests, SizeIs(2u));
        const ReceivedRequest& sub = requests[0];
        const ReceivedRequest& master = requests[1];
        ASSERT_EQ(paramKeys(sub), subReportKeys()) << sub.target;
        ASSERT_EQ(paramKeys(master), masterReportKeys()) << master.target;
        EXPECT_EQ(param(sub, "systemName"), kSubTable);
        EXPECT_EQ(param(master, "systemName"), kMasterTable);
        EXPECT_EQ(param(master, "sn"), serial);
        EXPECT_EQ(param(master, "cn"), "3");
        EXPECT_EQ(param(sub, "sdkuuid"), sdk);
        EXPECT_EQ(param(sub, "flow"), "4");
        EXPECT_EQ(param(sub, "uuid"), param(master, "uuid"));
        EXPECT_EQ(param(master, "uuid").value_or("").size(), 36u);
        EXPECT_EQ(master.path, "/statistics.do");
    }

    // Each of the two reports logged its address and its verdict, each on one line: accepted,
    // or (with `accepted` false) not sent at all.
    void expectLogLines(bool accepted = true) {
        const std::vector<test::LogLine> lines = log_.lines();
        EXPECT_THAT(multiLineMessages(lines), IsEmpty());
        EXPECT_THAT(reportedUrls(lines), SizeIs(2u));
        const std::vector<Verdict> found = verdicts(lines);
        ASSERT_THAT(found, SizeIs(2u));
        for (const Verdict& verdict : found) {
            if (accepted) {
                EXPECT_EQ(verdict.ret, 1);
                EXPECT_EQ(verdict.info, "accepted");
            } else {
                EXPECT_EQ(verdict.ret, 0);
                EXPECT_NE(verdict.info, "accepted");
            }
        }
    }

    void reset() {
        collector_.clearRequests();
        log_.clear();
    }

    CReportManager& reports_ = Base::CSingleton<CReportManager>::Instance();
    COmbrexInfoManager& registry_ = Base::CSingleton<COmbrexInfoManager>::Instance();
    test::LogCapture log_;
    test::StatisticsService collector_;
};

TEST_F(HostileInputTest, HostileSerialAndSdkIdentifierArriveExactly) {
    for (const HostileValue& hostile : hostileValues()) {
        SCOPED_TRACE(hostile.name);
        reset();
        closePreview("plain-" + hostile.name, hostile.value, hostile.value);
        expectClosing(hostile.value, hostile.value);
        expectLogLines();
    }
}

TEST_F(HostileInputTest, HostileMasterKeyNamesItsPreviewAndNothingElse) {
    for (const HostileValue& hostile : hostileValues()) {
        SCOPED_TRACE(hostile.name);
        reset();
        closePreview(hostile.value, "sn-" + hostile.name, "sdk-" + hostile.name);
        expectClosing("sn-" + hostile.name, "sdk-" + hostile.name);
        expectLogLines();
    }
}

TEST_F(HostileInputTest, KeysDifferingOnlyAfterANulOrInBlanksAreDifferentPreviews) {
    const std::vector<std::string> keys = {
        std::string("a\0b", 3),
        std::string("a\0c", 3),
        "a",
        std::string("a\0", 2),
        "",
        " ",
        std::string(1, '\0'),
        "a ",
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(registry_.addMaster(keys[i], 1)) << i;
        registry_.updateBase(keys[i], "sn-" + std::to_string(i), 1, 1);
        registry_.addSub(keys[i], "sdk-" + std::to_string(i), 6, 0);
        registry_.updateFlow(keys[i], static_cast<int32_t>(1024 * (i + 1)));
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_FALSE(registry_.addMaster(keys[i], 1)) << "opened twice: " << i;
        const auto master = registry_.findMaster(keys[i]);
        ASSERT_TRUE(master) << i;
        EXPECT_EQ(master->record->sn, "sn-" + std::to_string(i));
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        registry_.reportMaster(keys[i]);
    }

    const std::vector<ReceivedRequest> requests = collector_.requests();
    ASSERT_THAT(requests, SizeIs(2 * keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        // Closing key i sent its own attempt and then its own preview.
        const ReceivedRequest& sub = requests[2 * i];
        const ReceivedRequest& master = requests[2 * i + 1];
        EXPECT_EQ(param(sub, "sdkuuid"), "sdk-" + std::to_string(i));
        EXPECT_EQ(param(sub, "flow"), std::to_string(i + 1));
        EXPECT_EQ(param(master, "sn"), "sn-" + std::to_string(i));
        EXPECT_EQ(param(sub, "uuid"), param(master, "uuid"));
    }
}

TEST_F(HostileInputTest, LongValuesArriveWhole) {
    // Each report stays within what an ordinary HTTP server takes as a request line (8 KiB).
    const std::vector<HostileValue> values = {
        {"Letters", std::string(6000, 'a')},
        {"Ampersands", std::string(2000, '&')},
        {"HighBytes", std::string(2000, '\xff')},
        {"Blanks", std::string(2000, ' ')},
    };
    for (const HostileValue& hostile : values) {
        SCOPED_TRACE(hostile.name);
        reset();
        closePreview(hostile.value, hostile.value, hostile.value);
        expectClosing(hostile.value, hostile.value);
        expectLogLines();
    }
}

// Text outside ASCII reaches the log as the client gave it.
TEST_F(HostileInputTest, NonAsciiSerialIsLoggedUnchanged) {
    const std::string serial =
        "Kamera \xc3\x9c"
        "berwachung \xe6\x91\x84";
    closePreview("utf8", serial, "sdk");
    const std::vector<std::string> urls = reportedUrls(log_.lines());
    ASSERT_THAT(urls, SizeIs(2u));
    EXPECT_NE(urls[1].find("&sn=" + serial + "&"), std::string::npos) << urls[1];
}

// Values of 1 MiB: the reports are long, but still whole.
// A report address over libcurl's 1 MiB request limit (and far over what HTTP servers take in
// a request target) cannot go out as a GET. Such a report fails at once on the client's side,
// with its verdict logged on one line; nothing of it, cut or whole, reaches the service.
TEST_F(HostileInputTest, MebibyteValuesAreRefusedWholeNeverCut) {
    for (const HostileValue& hostile : mebibyteValues()) {
        SCOPED_TRACE(hostile.name);
        reset();
        const auto start = std::chrono::steady_clock::now();
        closePreview(hostile.value, hostile.value, hostile.value);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_THAT(collector_.requests(), IsEmpty());
        expectLogLines(false);
    }
}

// Whatever becomes of reports too long to send, each leaves one verdict line and the reports
// after them go out as usual.
TEST_F(HostileInputTest, ReportsAfterMebibyteValuesStillArrive) {
    for (const HostileValue& hostile : mebibyteValues()) {
        SCOPED_TRACE(hostile.name);
        closePreview(hostile.value, hostile.value, hostile.value);
        reset();
        closePreview("after-" + hostile.name, "sn-" + hostile.name, "sdk-" + hostile.name);
        expectClosing("sn-" + hostile.name, "sdk-" + hostile.name);
        expectLogLines();
    }
}

}  // namespace
}  // namespace ombrex::reliability
