// The page's figures by SQL over the store's file equal those that summarize() makes of every
// report in memory, on the fixed set of reports (unset times, a preview without a picture or a
// uuid, hostile values) and on a file written before the store kept its figures; the latest
// reports are paged back by id, filtered byte for byte.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tests/tools/collector/StoredSamples.h"
#include "tools/collector/Aggregates.h"
#include "tools/collector/ReportStore.h"
#include "tools/collector/StoreFigures.h"
#include "tools/collector/SummaryJson.h"

namespace ombrex::test {
namespace {

using collector::ReportStore;
using collector::StoredReport;
using collector::Summary;

// `stored` as a report the collector received, so that the store keeps it as it was.
collector::Report receivedFormOf(const StoredReport& stored) {
    collector::Report report;
    report.timeMs = stored.receivedMs;
    report.target = stored.target;
    report.state = stored.state;
    report.dropped = stored.verdict == "unanswered";
    report.check.table = stored.table;
    report.check.host = stored.fields;  // the store keeps host and record fields in one list
    report.check.problem = stored.reason;
    return report;
}

// The fixed set, a rejected and an unanswered report, and attempts whose err and via are told.
std::vector<StoredReport> sampleReports() {
    std::vector<StoredReport> reports = knownReports();
    StoredReport rejected = storedMaster("R-1", "100", "", "", "20", 7000);
    rejected.state = 400;
    rejected.verdict = "rejected";
    rejected.reason = "expected key 'cn' at position 7, got 'sn'";
    reports.push_back(rejected);
    StoredReport dropped = storedSub("R-1", "2", "20", "9", 8000);
    dropped.verdict = "unanswered";
    reports.push_back(dropped);
    StoredReport withErr = storedSub("R-1", "1", "30", "1", 9000);
    setField(withErr, "err", "13");
    reports.push_back(withErr);
    return reports;
}

std::string jsonOf(const Summary& summary) {
    return collector::summaryJson(summary, {});
}

std::string sqlFigures(ReportStore& writer) {
    EXPECT_TRUE(writer.flush()) << writer.lastError();
    ReportStore reader;
    std::string error;
    EXPECT_TRUE(reader.openReadOnly(writer.path(), error)) << error;
    Summary summary;
    EXPECT_TRUE(collector::summarizeStore(reader, summary, error)) << error;
    return jsonOf(summary);
}

TEST(StoreFigures, EqualTheFiguresOfEveryReportInMemory) {
    ScratchDir dir;
    const std::vector<StoredReport> samples = sampleReports();
    for (const bool temporary : {false, true}) {
        SCOPED_TRACE(temporary ? "a temporary file" : "a --db file");
        ReportStore store;
        std::string error;
        ASSERT_TRUE(store.open(temporary ? "" : dir.file("figures.db"), error)) << error;
        const std::string expectedEmpty = jsonOf(collector::summarize({}));
        EXPECT_EQ(sqlFigures(store), expectedEmpty);
        for (const StoredReport& report : samples) {
            store.add(receivedFormOf(report));
        }
        const std::string expected = jsonOf(collector::summarize(store.reports()));
        EXPECT_EQ(sqlFigures(store), expected);
    }
}

TEST(StoreFigures, AFileWithoutFiguresGetsThemWhenOpened) {
    ScratchDir dir;
    const std::string path = dir.file("earlier.db");
    std::string expected;
    {
        ReportStore store;
        std::string error;
        ASSERT_TRUE(store.open(path, error)) << error;
        for (const StoredReport& report : sampleReports()) {
            store.add(receivedFormOf(report));
        }
        expected = jsonOf(collector::summarize(store.reports()));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE figures", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    ReportStore readOnly;
    std::string error;
    EXPECT_FALSE(readOnly.openReadOnly(path, error));
    EXPECT_NE(error.find("open it once with --db"), std::string::npos) << error;

    ReportStore store;
    ASSERT_TRUE(store.open(path, error)) << error;
    EXPECT_EQ(sqlFigures(store), expected);
}

TEST(StoreFigures, LatestReportsArePagedBackAndFiltered) {
    ScratchDir dir;
    ReportStore store;
    std::string error;
    ASSERT_TRUE(store.open(dir.file("latest.db"), error)) << error;
    std::vector<StoredReport> samples = sampleReports();
    for (const StoredReport& report : samples) {
        store.add(receivedFormOf(report));
    }
    const std::vector<StoredReport> all = store.reports();
    ReportStore reader;
    ASSERT_TRUE(reader.openReadOnly(store.path(), error)) << error;
    const auto ids = [](const std::vector<StoredReport>& reports) {
        std::vector<int64_t> out;
        for (const StoredReport& r : reports) {
            out.push_back(r.id);
        }
        return out;
    };
    for (const std::string& filter : {std::string(), std::string("R-1"), std::string("A"),
                                      kInvalidUtf8, std::string("no such text")}) {
        SCOPED_TRACE("filter '" + filter + "'");
        // The in-memory answer, page by page of 3, walked back with the last id of each page.
        std::vector<int64_t> expected;
        for (const StoredReport* r : collector::latestReports(all, filter, all.size())) {
            expected.push_back(r->id);
        }
        std::vector<int64_t> paged;
        int64_t before = 0;
        for (int page = 0; page < 20; ++page) {
            std::vector<StoredReport> latest;
            ASSERT_TRUE(collector::latestStored(reader, filter, 3, before, latest, error)) << error;
            const std::vector<int64_t> got = ids(latest);
            paged.insert(paged.end(), got.begin(), got.end());
            if (latest.size() < 3) {
                break;
            }
            before = latest.back().id;
        }
        EXPECT_EQ(paged, expected);
    }
    std::vector<StoredReport> newest;
    ASSERT_TRUE(collector::latestStored(reader, "", 1, 0, newest, error)) << error;
    ASSERT_EQ(newest.size(), 1U);
    EXPECT_EQ(newest.front().fields, all.back().fields);
    EXPECT_EQ(newest.front().reason, all.back().reason);
}

}  // namespace
}  // namespace ombrex::test
