// ombrex-collector with --db and --summary as a child process: the page and /api/summary on its
// own port, appending when the file is reopened, the printed summary.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "tests/tools/collector/ReportSamples.h"

namespace ombrex::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 10s;

// The number at `name` of the summary's JSON; -1 when it is not there.
int summaryCount(const std::string& body, const char* object, const char* name) {
    cJSON* root = cJSON_Parse(body.c_str());
    const cJSON* parent = object != nullptr ? cJSON_GetObjectItemCaseSensitive(root, object) : root;
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, name);
    const int value = cJSON_IsNumber(item) ? item->valueint : -1;
    cJSON_Delete(root);
    return value;
}

// Runs the collector on `database`, sends `reports` and gives its /api/summary.
std::string runAndSend(const std::string& database, const std::vector<collector::Params>& reports,
                       std::string* page = nullptr) {
    ChildProgram child(OMBREX_COLLECTOR_PATH, {"--listen", "127.0.0.1:0", "--db", database});
    const int port = child.waitForListening(kTimeout);
    EXPECT_GT(port, 0) << child.err();
    httplib::Client client("127.0.0.1", port);
    client.set_url_encode(false);
    client.set_read_timeout(5);
    for (const auto& params : reports) {
        const auto answer = client.Get(("/statistics.do?" + queryOf(params)).c_str());
        EXPECT_TRUE(answer && answer->status == 200);
    }
    std::string summary;
    if (const auto answer = client.Get("/api/summary")) {
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
        summary = answer->body;
    }
    if (page != nullptr) {
        if (const auto answer = client.Get("/?q=sdk-7f3a")) {
            EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
            EXPECT_NE(
                answer->get_header_value("Content-Security-Policy").find("default-src 'none'"),
                std::string::npos);
            *page = answer->body;
        }
    }
    EXPECT_EQ(child.stop(SIGTERM, kTimeout).exitCode, 0) << child.err();
    return summary;
}

TEST(CollectorStoreProgram, ServesThePageAndAppendsToItsDatabase) {
    ScratchDir dir;
    const std::string database = dir.file("reports.db");
    std::string page;
    const std::string first =
        runAndSend(database, {masterReport(), subReport(), withTable(subReport(), "x")}, &page);
    EXPECT_EQ(summaryCount(first, nullptr, "reports"), 3);
    EXPECT_EQ(summaryCount(first, "verdicts", "rejected"), 1);
    EXPECT_NE(page.find("<title>ombrex collector</title>"), std::string::npos);
    EXPECT_NE(page.find("value=\"sdk-7f3a\""), std::string::npos) << "the filter is shown";

    // Reopened, the file keeps the first run's reports and takes the new ones.
    const std::string second = runAndSend(database, {masterReport()});
    EXPECT_EQ(summaryCount(second, nullptr, "reports"), 4);
    EXPECT_EQ(summaryCount(second, "previews", "count"), 2);

    ChildProgram summary(OMBREX_COLLECTOR_PATH, {"--summary", database});
    EXPECT_EQ(summary.wait(kTimeout).exitCode, 0) << summary.err();
    const std::string text = summary.out();
    EXPECT_NE(text.find("Reports (4)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nx                                1         0         1           0\n"),
              std::string::npos)
        << text;
}

// The rows of `database`'s reports table as another connection sees them; -1 when it cannot read
// them.
int storedReports(const std::string& database) {
    sqlite3* handle = nullptr;
    int count = -1;
    if (sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, "select count(*) from reports", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return count;
}

// A single report is written to the file within a batch's delay (20 ms), with no request that
// waits for it, and once in the file it survives the collector being killed. The bound of 1 s
// is far over that delay: only a report that waits for more reports, or for the end, misses it.
TEST(CollectorStoreProgram, ALoneReportReachesTheFileSoonAndSurvivesAKill) {
    ScratchDir dir;
    const std::string database = dir.file("reports.db");
    ChildProgram child(OMBREX_COLLECTOR_PATH, {"--listen", "127.0.0.1:0", "--db", database});
    const int port = child.waitForListening(kTimeout);
    ASSERT_GT(port, 0) << child.err();
    httplib::Client client("127.0.0.1", port);
    client.set_url_encode(false);
    const auto answer = client.Get(("/statistics.do?" + queryOf(masterReport())).c_str());
    ASSERT_TRUE(answer && answer->status == 200);

    const auto deadline = std::chrono::steady_clock::now() + 1s * OMBREX_TEST_TIME_SCALE;
    int stored = storedReports(database);
    while (stored != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        stored = storedReports(database);
    }
    EXPECT_EQ(stored, 1) << "the report is not in the file after 1 s";
    EXPECT_EQ(child.stop(SIGKILL, kTimeout).signal, SIGKILL);
    EXPECT_EQ(storedReports(database), 1) << "the report did not survive the kill";
}

TEST(CollectorStoreProgram, WithoutDbThePageShowsThisRun) {
    ChildProgram child(OMBREX_COLLECTOR_PATH, {"--listen", "127.0.0.1:0"});
    const int port = child.waitForListening(kTimeout);
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_url_encode(false);
    ASSERT_TRUE(client.Get(("/statistics.do?" + queryOf(masterReport())).c_str()));
    const auto answer = client.Get("/api/summary");
    ASSERT_TRUE(answer);
    EXPECT_EQ(summaryCount(answer->body, "previews", "count"), 1);
    EXPECT_EQ(child.stop(SIGTERM, kTimeout).exitCode, 0);
}

TEST(CollectorStoreProgram, RefusesFilesItCannotUse) {
    ScratchDir dir;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--db", ""}, 2, "--db wants a file name"},
        {{"--summary"}, 2, "--summary wants a value"},
        {{"--db", dir.file("missing/r.db")}, 1, "cannot open the database"},
        {{"--summary", dir.file("none.db")}, 1, "cannot read"},
    };
    for (const auto& c : cases) {
        ChildProgram child(OMBREX_COLLECTOR_PATH, c.args);
        EXPECT_EQ(child.wait(kTimeout).exitCode, c.status) << c.args[0];
        EXPECT_NE(child.err().find(c.message), std::string::npos) << child.err();
        EXPECT_EQ(child.out(), "");
    }
}

}  // namespace
}  // namespace ombrex::test
