// ombrex-replay as a child process against the loopback collector: the bundled demo, held
// pointers, and a load run whose reports the collector counts.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <signal.h>

#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "tests/tools/replay/ReplayOutput.h"
#include "tools/collector/Collector.h"

namespace ombrex::test {
namespace {

using namespace std::chrono_literals;
using collector::ReceivedRequest;

const std::string kMasterTable = "6917_video_preview_master";
const std::string kSubTable = "6917_video_preview_sub";

// The value of the first parameter `name` ("" when absent).
std::string param(const ReceivedRequest& r, const std::string& name) {
    for (const auto& [key, value] : r.params) {
        if (key == name)
            return value;
    }
    return std::string();
}

class ReplayAgainstCollector : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service_.start("127.0.0.1", 0)); }
    void TearDown() override { service_.stop(); }

    ChildResult replay(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
        args.insert(args.begin(), {"--service", service_.baseUrl()});
        return runChild(OMBREX_REPLAY_PATH, args, {}, timeout);
    }

    // The statistics reports received, in arrival order.
    std::vector<ReceivedRequest> reports() const {
        std::vector<ReceivedRequest> found;
        for (const ReceivedRequest& r : service_.requests()) {
            if (r.path == "/statistics.do")
                found.push_back(r);
        }
        return found;
    }

    // The master report of the preview of device `sn` (the test fails when it is not unique).
    ReceivedRequest masterOf(const std::string& sn) const {
        std::vector<ReceivedRequest> found;
        for (const ReceivedRequest& r : reports()) {
            if (param(r, "systemName") == kMasterTable && param(r, "sn") == sn)
                found.push_back(r);
        }
        EXPECT_EQ(found.size(), 1u) << sn;
        return found.empty() ? ReceivedRequest() : found[0];
    }

    // The sub reports carrying `uuid`, by their "seq".
    std::map<std::string, ReceivedRequest> subsOf(const std::string& uuid) const {
        std::map<std::string, ReceivedRequest> found;
        for (const ReceivedRequest& r : reports()) {
            if (param(r, "systemName") == kSubTable && param(r, "uuid") == uuid) {
                found[param(r, "seq")] = r;
            }
        }
        return found;
    }

    collector::Collector service_;
};

TEST_F(ReplayAgainstCollector, DemoScenarioTellsItsFourStories) {
    const ChildResult r = replay({OMBREX_EXAMPLES_DIR "/demo.scenario"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto summary = parseSummary(r.out);
    ASSERT_TRUE(summary) << r.out;
    EXPECT_EQ(summary->previews, 4u);
    EXPECT_EQ(summary->expected, 9u);
    EXPECT_EQ(summary->sent, 9u);
    EXPECT_EQ(summary->accepted, 9u);
    EXPECT_EQ(summary->failed, 0u);
    EXPECT_EQ(summary->remark, "");

    const std::vector<ReceivedRequest> all = reports();
    ASSERT_EQ(all.size(), 9u);
    const std::string counters = "liveTotal:4, quentaLive:3, cycle:1";

    // Front door: the second attempt played, so the preview took its "via" (stream type 5).
    const ReceivedRequest front = masterOf("CAM-A1-000123");
    EXPECT_EQ(param(front, "via"), "0");
    EXPECT_NE(param(front, "display_t"), "");
    EXPECT_EQ(param(front, "r"), "0");
    EXPECT_EQ(param(front, "pw"), counters);
    const auto frontSubs = subsOf(param(front, "uuid"));
    ASSERT_EQ(frontSubs.size(), 2u);
    EXPECT_EQ(param(frontSubs.at("0"), "via"), "20");
    EXPECT_EQ(param(frontSubs.at("0"), "flow"), "0");
    EXPECT_EQ(param(frontSubs.at("1"), "via"), "0");
    EXPECT_EQ(param(frontSubs.at("1"), "flow"), "6656");  // 6.5 MiB in KiB

    // Parking lot: data but never a picture; "r" is the last value reported.
    const ReceivedRequest parking = masterOf("CAM-C3-000456-PARKING");
    EXPECT_EQ(param(parking, "display_t"), "");
    EXPECT_NE(param(parking, "data_t"), "");
    EXPECT_EQ(param(parking, "r"), "3");
    EXPECT_EQ(param(parking, "repr"), "0");

    // Lobby: registered as a repr device.
    const ReceivedRequest lobby = masterOf("NVR-B2-004711");
    EXPECT_EQ(param(lobby, "repr"), "1");
    EXPECT_EQ(param(lobby, "cn"), "2");

    // Warehouse: closed by releaseManager, the last report of the run, with its late flow.
    const ReceivedRequest warehouse = masterOf("CAM-D4-000042-WAREHOUSE-NORTH-00017");
    EXPECT_EQ(all.back().target, warehouse.target);
    EXPECT_NE(param(warehouse, "stop_t"), "");
    EXPECT_EQ(param(warehouse, "pw"), counters);
    const auto warehouseSubs = subsOf(param(warehouse, "uuid"));
    ASSERT_EQ(warehouseSubs.size(), 1u);
    EXPECT_EQ(param(warehouseSubs.at("0"), "flow"), "6400");
}

TEST_F(ReplayAgainstCollector, HeldPreviewIsReportedWhenReleased) {
    ScratchDir dir;
    const std::string file = dir.write("held.scenario",
                                       "addMaster cam-a 1\n"
                                       "updateBase cam-a SN-HELD 1 0\n"
                                       "addSub cam-a sdk-a 5 0\n"
                                       "hold cam-a\n"
                                       "reportMaster cam-a\n"
                                       "addMaster cam-b 1\n"
                                       "updateBase cam-b SN-MARK 1 0\n"
                                       "reportMaster cam-b\n"
                                       "release cam-a\n"
                                       "addMaster cam-c 1\n"
                                       "updateBase cam-c SN-KEPT 1 0\n"
                                       "hold cam-c\n"
                                       "reportMaster cam-c\n"
                                       "addMaster cam-d 1\n"
                                       "updateBase cam-d SN-LAST 1 0\n"
                                       "reportMaster cam-d\n");
    const ChildResult r = replay({file});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto summary = parseSummary(r.out);
    ASSERT_TRUE(summary) << r.out;
    EXPECT_EQ(summary->sent, 5u);
    EXPECT_EQ(summary->expected, 5u);  // a pointer still held is dropped when the run ends

    std::vector<std::string> order;
    for (const ReceivedRequest& req : reports()) {
        order.push_back(param(req, "systemName") == kSubTable ? "sub" : param(req, "sn"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"sub", "SN-MARK", "SN-HELD", "SN-LAST", "SN-KEPT"}));
}

// A stop signal in the middle of a scenario: no call is started after it, the previews still
// open are reported (releaseManager, as a client closing down), and the summary is printed
// before exit status 130.
TEST_F(ReplayAgainstCollector, StopSignalReleasesOpenPreviewsAndPrintsTheSummary) {
    ScratchDir dir;
    const std::string file = dir.write("stopped.scenario",
                                       "addMaster door 1\n"
                                       "updateBase door CAM-A1-000201 1 0\n"
                                       "addSub door sdk-1 11 0\n"
                                       "addMaster yard 1\n"
                                       "updateBase yard CAM-A1-000202 2 0\n"
                                       "addSub yard sdk-2 11 0\n"
                                       "reportMaster door\n"
                                       "sleep 60000\n"
                                       "addMaster late 1\n"
                                       "reportMaster late\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        service_.clearRequests();
        ChildProgram child(OMBREX_REPLAY_PATH, {"--service", service_.baseUrl(), file});
        // The door's two reports: the replay is in its sleep.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (reports().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(reports().size(), 2u) << child.err();
        EXPECT_EQ(child.stop(signal, 20s).exitCode, 130) << child.err();

        const std::vector<ReceivedRequest> received = reports();
        ASSERT_EQ(received.size(), 4u);
        EXPECT_EQ(param(received[2], "systemName"), kSubTable);
        EXPECT_EQ(param(masterOf("CAM-A1-000202"), "systemName"), kMasterTable);
        const std::optional<ReplaySummary> summary = parseSummary(child.out());
        ASSERT_TRUE(summary) << child.out();
        EXPECT_EQ(summary->previews, 2u) << child.out();
        EXPECT_EQ(summary->sent, 4u) << child.out();
        EXPECT_EQ(summary->expected, 4u) << child.out();
        EXPECT_EQ(summary->accepted, 4u) << child.out();
        EXPECT_EQ(child.out().find("still open"), std::string::npos) << child.out();
        EXPECT_NE(child.err().find(std::string("ombrex-replay: stopped by ") +
                                   (signal == SIGINT ? "SIGINT" : "SIGTERM")),
                  std::string::npos)
            << child.err();
    }
}

// 8 threads x 50 runs of the demo: every run opens its own previews (distinct keys), and the
// collector receives exactly the reports the scenario implies, all accepted.
TEST_F(ReplayAgainstCollector, LoadRunDeliversEveryReport) {
    const ChildResult r =
        replay({"--threads", "8", "--repeat", "50", OMBREX_EXAMPLES_DIR "/demo.scenario"}, 240s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto summary = parseSummary(r.out);
    ASSERT_TRUE(summary) << r.out;
    const uint64_t runs = 8 * 50;
    EXPECT_EQ(summary->previews, 4 * runs);
    EXPECT_EQ(summary->expected, 9 * runs);
    EXPECT_EQ(summary->sent, 9 * runs);
    EXPECT_EQ(summary->accepted, 9 * runs);
    EXPECT_EQ(summary->failed, 0u);

    std::map<std::string, uint64_t> byTable;
    std::set<std::string> masterIds;
    uint64_t wrongCounters = 0;
    uint64_t reprMarked = 0;
    uint64_t unclosed = 0;
    for (const ReceivedRequest& req : reports()) {
        const std::string table = param(req, "systemName");
        ++byTable[table];
        if (table != kMasterTable)
            continue;
        masterIds.insert(param(req, "uuid"));
        if (param(req, "pw") != "liveTotal:4, quentaLive:3, cycle:1")
            ++wrongCounters;
        if (param(req, "repr") == "1")
            ++reprMarked;
        if (param(req, "stop_t").empty())
            ++unclosed;
    }
    EXPECT_EQ(byTable,
              (std::map<std::string, uint64_t>{{kMasterTable, 4 * runs}, {kSubTable, 5 * runs}}));
    EXPECT_EQ(masterIds.size(), 4 * runs);
    // Each run's callback values reach its own closings, the deferred releaseManager included.
    EXPECT_EQ(wrongCounters, 0u);
    EXPECT_EQ(unclosed, 0u);
    // Repr pairs are shared between runs, so not every lobby preview gets the mark.
    EXPECT_GE(reprMarked, 1u);
    EXPECT_LE(reprMarked, runs);
}

}  // namespace
}  // namespace ombrex::test
