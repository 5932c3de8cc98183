// The collector's SQLite store: exact values, appending on reopening, the typed views.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "tests/tools/collector/ReportSamples.h"
#include "tests/tools/collector/StoredSamples.h"
#include "tools/collector/ReportStore.h"

namespace ombrex::test {
namespace {

using collector::Params;
using collector::Report;
using collector::ReportStore;

Report received(const Params& params, int64_t timeMs = 1700000000000) {
    Report report;
    report.timeMs = timeMs;
    report.target = "/statistics.do?" + queryOf(params);
    report.check = collector::checkReport(params);
    report.state = report.check.passed() ? 200 : 400;
    return report;
}

Params masterWith(const std::map<std::string, std::string>& values) {
    Params params = masterReport();
    for (auto& [key, value] : params) {
        if (const auto found = values.find(key); found != values.end()) {
            value = found->second;
        }
    }
    return params;
}

// Rows of one SQL query on the file, as text ("NULL" for NULL), columns joined by "|".
std::vector<std::string> query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const unsigned char* text = sqlite3_column_text(statement, i);
            row += (i > 0 ? "|" : "") +
                   (text != nullptr
                        ? std::string(reinterpret_cast<const char*>(text),
                                      static_cast<size_t>(sqlite3_column_bytes(statement, i)))
                        : std::string("NULL"));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

class StoreFile : public ::testing::Test {
  protected:
    // Opens `store` on the file and commits one master report (id 1).
    void openWithOneReport(ReportStore& store) {
        std::string error;
        ASSERT_TRUE(store.open(path_, error)) << error;
        store.add(received(masterReport()));
        ASSERT_TRUE(store.flush()) << store.lastError();
    }

    ScratchDir dir_;
    std::string path_ = dir_.file("reports.db");
};

// A second connection to a store's file, as another program would have.
class OtherConnection {
  public:
    explicit OtherConnection(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    }
    ~OtherConnection() { sqlite3_close(db_); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    void run(const char* sql) {
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_);
    }

  private:
    sqlite3* db_ = nullptr;
};

TEST_F(StoreFile, KeepsEveryValueExactly) {
    const std::string withNul("before\0after", 12);
    const Params params =
        masterWith({{"sn", withNul}, {"pw", kInvalidUtf8}, {"uuid", kScriptSerial}});
    {
        ReportStore store;
        std::string error;
        ASSERT_TRUE(store.open(path_, error)) << error;
        store.add(received(params));
        store.add(received(withTable(subReport(), "x")));
        ASSERT_TRUE(store.flush()) << store.lastError();

        const auto reports = store.reports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].fields, params);
        EXPECT_EQ(reports[0].verdict, "accepted");
        EXPECT_EQ(reports[0].receivedMs, 1700000000000);
        EXPECT_EQ(reports[0].target, "/statistics.do?" + queryOf(params));
        EXPECT_EQ(reports[1].verdict, "rejected");
        EXPECT_EQ(reports[1].reason, "unknown table 'x'");
        EXPECT_EQ(reports[1].state, 400);
    }
    // Valid UTF-8 is TEXT (a NUL inside and all), the rest a BLOB; lengths are whole.
    EXPECT_EQ(query(path_,
                    "SELECT key, typeof(value), length(CAST(value AS BLOB)) FROM fields "
                    "WHERE report_id = 1 AND key IN ('sn', 'pw', 'uuid') ORDER BY pos"),
              (std::vector<std::string>{"sn|text|12", "pw|blob|5",
                                        "uuid|text|" + std::to_string(kScriptSerial.size())}));
    EXPECT_EQ(query(path_, "PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
}

// Fields go in many rows per statement: every count around the rows of one statement keeps
// each field once, in its place.
TEST_F(StoreFile, KeepsEveryFieldInOrderWhateverTheirCount) {
    ReportStore store;
    std::string error;
    ASSERT_TRUE(store.open(path_, error)) << error;
    const size_t counts[] = {0, 1, 2, 31, 32, 33, 64, 65};
    for (const size_t count : counts) {
        Params params{{"systemName", "6917_func_info"}};
        for (size_t i = 1; i < count; ++i) {
            params.emplace_back("key" + std::to_string(i), "value-" + std::to_string(i));
        }
        if (count == 0) {
            params.clear();
        }
        store.add(received(params));
    }
    ASSERT_TRUE(store.flush()) << store.lastError();
    const auto reports = store.reports();
    ASSERT_EQ(reports.size(), std::size(counts));
    for (size_t r = 0; r < reports.size(); ++r) {
        SCOPED_TRACE(std::to_string(counts[r]) + " fields");
        ASSERT_EQ(reports[r].fields.size(), counts[r]);
        for (size_t i = 1; i < counts[r]; ++i) {
            EXPECT_EQ(reports[r].fields[i].first, "key" + std::to_string(i));
            EXPECT_EQ(reports[r].fields[i].second, "value-" + std::to_string(i));
        }
    }
    EXPECT_EQ(query(path_, "SELECT count(*) FROM fields WHERE pos < 1 OR pos > 65"),
              (std::vector<std::string>{"0"}));
}

TEST_F(StoreFile, ReopeningAppends) {
    std::string error;
    for (int run = 0; run < 2; ++run) {
        ReportStore store;
        ASSERT_TRUE(store.open(path_, error)) << error;
        store.add(received(masterReport(), 1000 + run));
        store.add(received(subReport(), 2000 + run));
    }
    ReportStore reader;
    ASSERT_TRUE(reader.openReadOnly(path_, error)) << error;
    const auto reports = reader.reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2].id, 3);
    EXPECT_EQ(reports[2].receivedMs, 1001);
    EXPECT_EQ(reports[3].fields, subReport());
}

TEST_F(StoreFile, ViewsGiveTypedColumnsAndDerivedFigures) {
    {
        ReportStore store;
        std::string error;
        ASSERT_TRUE(store.open(path_, error)) << error;
        Params sub = subReport();
        for (auto& [key, value] : sub) {
            value = key == "uuid" ? "U-1" : key == "sbt" ? "1000" : key == "sst" ? "1250" : value;
        }
        store.add(received(sub));
        store.add(received(sub));
        store.add(received(masterWith(
            {{"uuid", "U-1"}, {"start_t", "1000"}, {"data_t", "1120"}, {"display_t", ""}})));
        store.add(received(masterWith({{"uuid", ""},
                                       {"start_t", "1000"},
                                       {"data_t", "-1"},
                                       {"display_t", "1300"},
                                       {"cn", "x"}})));
    }
    // Unset times (empty, -1) and a garbage integer are NULL; attempts are matched by uuid.
    EXPECT_EQ(query(path_,
                    "SELECT id, cn, data_t, first_data_ms, first_picture_ms, attempts, "
                    "typeof(start_t) FROM masters ORDER BY id"),
              (std::vector<std::string>{"3|1|1120|120|NULL|2|integer",
                                        "4|NULL|NULL|NULL|300|NULL|integer"}));
    EXPECT_EQ(query(path_, "SELECT seq, via, duration_ms, typeof(flow_kib) FROM subs LIMIT 1"),
              (std::vector<std::string>{"0|-1|250|integer"}));
}

TEST_F(StoreFile, RefusesWhatIsNoStore) {
    std::ofstream(path_) << "not a database, just text that is long enough to be read as one\n";
    std::string error;
    ReportStore store;
    EXPECT_FALSE(store.open(path_, error));
    EXPECT_FALSE(error.empty());

    ReportStore reader;
    error.clear();
    EXPECT_FALSE(reader.openReadOnly(dir_.file("missing.db"), error));
    EXPECT_FALSE(error.empty());
}

// Hex of `bytes` in capitals, as SQLite's hex() writes it.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// The rows of `reports` and `fields` that `batch` should leave, its first report under `firstId`.
void expectRowsOf(const std::string& path, const std::vector<Report>& batch, int64_t firstId) {
    std::vector<std::string> reports;
    std::vector<std::string> fields;
    for (size_t r = 0; r < batch.size(); ++r) {
        const Report& report = batch[r];
        const std::string id = std::to_string(firstId + static_cast<int64_t>(r));
        reports.push_back(id + "|" + std::to_string(report.timeMs) + "|" + report.check.table +
                          "|" + std::to_string(report.state) + "|" + collector::verdictOf(report) +
                          "|" + report.check.problem);
        Params all = report.check.host;
        all.insert(all.end(), report.check.record.begin(), report.check.record.end());
        for (size_t i = 0; i < all.size(); ++i) {
            // The test's invalid UTF-8 all has 0xFE or 0xFF, bytes that UTF-8 never uses.
            const bool text = all[i].second.find_first_of("\xfe\xff") == std::string::npos;
            fields.push_back(id + "|" + std::to_string(i + 1) + "|" + all[i].first + "|" +
                             (text ? "text" : "blob") + "|" + hexOf(all[i].second));
        }
    }
    const std::string ids = " BETWEEN " + std::to_string(firstId) + " AND " +
                            std::to_string(firstId + static_cast<int64_t>(batch.size()) - 1);
    EXPECT_EQ(query(path,
                    "SELECT id, received_ms, table_name, state, verdict, reason FROM reports "
                    "WHERE id" +
                        ids + " ORDER BY id"),
              reports);
    EXPECT_EQ(query(path,
                    "SELECT report_id, pos, key, typeof(value), hex(value) FROM fields "
                    "WHERE report_id" +
                        ids + " ORDER BY report_id, pos"),
              fields);
}

// A report of a table without a layout with `count` fields (host keys included), whose values
// tell the report and the field apart.
Report reportWithFields(size_t count, int tag) {
    Params params{{"systemName", "6917_func_info"}, {"cpuId", "0F-0E-0D-0C-0B-0A"}};
    params.resize(std::min<size_t>(count, 2));
    for (size_t i = params.size(); i < count; ++i) {
        params.emplace_back("k" + std::to_string(i),
                            "r" + std::to_string(tag) + "-f" + std::to_string(i));
    }
    return received(params, 1700000000000 + tag);
}

// Rows of several reports go in one statement: whatever the field counts around a statement's
// rows, after reports already in the file, every report and field row is there once, in its
// place, with its exact bytes (invalid UTF-8 at any place of a value a BLOB).
TEST_F(StoreFile, WritesEveryRowOfABatchWhateverItsReportsFieldCounts) {
    ReportStore store;
    std::string error;
    ASSERT_TRUE(store.open(path_, error)) << error;
    const std::vector<Report> first = {received(masterReport()), received(subReport())};
    for (const Report& report : first) {
        store.add(report);
    }
    ASSERT_TRUE(store.flush()) << store.lastError();

    std::vector<Report> batch;
    const size_t counts[] = {0, 1, 2, 31, 32, 33, 0, 0, 63, 64, 65, 1, 0, 17, 129};
    int tag = 0;
    for (const size_t count : counts) {
        batch.push_back(reportWithFields(count, ++tag));
    }
    for (int i = 0; i < 40; ++i) {  // more reports than one statement's report rows
        batch.push_back(received(masterWith({{"sn", "SN-" + std::to_string(i)}}), 1000 + i));
    }
    Report dropped = received(withTable(subReport(), "x"));
    dropped.dropped = true;
    batch.push_back(dropped);
    // Invalid UTF-8 in the last partial word, in a whole word and at the very end.
    batch.push_back(received(masterWith({{"sn", std::string("ABCDEFGH\xff", 9)},
                                         {"pw", std::string("0123\xfe"
                                                            "567890ABCDEF",
                                                            16)},
                                         {"uuid", std::string("\0\xff", 2)},
                                         {"clnver", "1.0.0.\xc3\xa9"}})));
    for (const Report& report : batch) {
        store.add(report);
    }
    ASSERT_TRUE(store.flush()) << store.lastError();
    expectRowsOf(path_, first, 1);
    expectRowsOf(path_, batch, 3);
}

// A batch is one transaction: when a row of it cannot be written, none of its rows stay, the
// error is kept, and the next batch's reports take the ids that follow those in the file.
TEST_F(StoreFile, AFailedBatchLeavesNoneOfItsRows) {
    ReportStore store;
    ASSERT_NO_FATAL_FAILURE(openWithOneReport(store));
    // Another connection makes one value impossible to write.
    OtherConnection other(path_);
    other.run(
        "CREATE TRIGGER refuse AFTER INSERT ON fields WHEN NEW.value = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'value refused'); END");

    store.add(received(masterWith({{"sn", "before"}})));
    store.add(received(masterWith({{"sn", "refused"}})));
    store.add(received(masterWith({{"sn", "after"}})));
    EXPECT_FALSE(store.flush());
    EXPECT_NE(store.lastError().find("value refused"), std::string::npos) << store.lastError();
    EXPECT_EQ(query(path_, "SELECT count(*), max(id) FROM reports"),
              (std::vector<std::string>{"1|1"}));
    EXPECT_EQ(query(path_, "SELECT count(*) FROM fields WHERE report_id <> 1"),
              (std::vector<std::string>{"0"}));

    other.run("DROP TRIGGER refuse");
    const Report next = received(masterWith({{"sn", "next"}}), 1234);
    store.add(next);
    store.flush();
    expectRowsOf(path_, {next}, 2);
}

// Another writer holding the file: the batch waits for it and then goes in after that writer's
// rows, instead of failing on the ids it had seen before.
TEST_F(StoreFile, ABatchWaitsForAnotherWriterAndFollowsItsRows) {
    ReportStore store;
    ASSERT_NO_FATAL_FAILURE(openWithOneReport(store));
    OtherConnection other(path_);
    other.run(
        "BEGIN IMMEDIATE; INSERT INTO reports (received_ms, table_name, target, state, "
        "verdict, reason) VALUES (5, 'y', '/', 200, 'accepted', '')");
    const Report waiting = received(subReport(), 4321);
    store.add(waiting);
    // Long enough for the store to start its batch (20 ms), far less than its busy timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.run("COMMIT");
    ASSERT_TRUE(store.flush()) << store.lastError();
    expectRowsOf(path_, {waiting}, 3);
}

// Batches that follow each other without a pause, while the WAL is copied back into the file
// on another thread: the WAL stays bounded (its pages start over after a whole copy, about
// 33 MB at most here), and once the store closes, every row is in the file and the WAL is gone.
TEST_F(StoreFile, KeepsTheWalBoundedUnderBatchesWithoutAPause) {
    constexpr int kReports = 800;  // 16 values of 4000 bytes each: about 51 MB in all
    Params params{{"systemName", "6917_func_info"}, {"cpuId", "0F-0E-0D-0C-0B-0A"}};
    for (int i = 0; i < 16; ++i) {
        params.emplace_back("k" + std::to_string(i), std::string(4000, static_cast<char>('a' + i)));
    }
    const Report report = received(params);
    off_t largestWal = 0;
    {
        ReportStore store;
        std::string error;
        ASSERT_TRUE(store.open(path_, error)) << error;
        for (int i = 0; i < kReports; ++i) {
            store.add(report);
            if (i % 16 == 15) {
                ASSERT_TRUE(store.flush()) << store.lastError();
                struct stat wal {};
                if (stat((path_ + "-wal").c_str(), &wal) == 0) {
                    largestWal = std::max(largestWal, wal.st_size);
                }
            }
        }
    }
    EXPECT_LT(largestWal, off_t{40} << 20);
    struct stat wal {};
    EXPECT_NE(stat((path_ + "-wal").c_str(), &wal), 0);
    EXPECT_EQ(
        query(path_, "SELECT count(*), max(id) FROM reports"),
        (std::vector<std::string>{std::to_string(kReports) + "|" + std::to_string(kReports)}));
    EXPECT_EQ(query(path_, "SELECT count(*), sum(length(value)) FROM fields"),
              (std::vector<std::string>{std::to_string(kReports * 18) + "|" +
                                        std::to_string(kReports * (16 * 4000 + 14 + 17))}));
}

TEST(Store, TemporaryDatabaseTakesReportsFromSeveralThreads) {
    ReportStore store;
    std::string error;
    ASSERT_TRUE(store.open("", error)) << error;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store] {
            for (int i = 0; i < 300; ++i) {
                store.add(received(subReport(), i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(store.flush());
    const auto reports = store.reports();
    ASSERT_EQ(reports.size(), 1200u);
    EXPECT_EQ(reports.back().id, 1200);
    EXPECT_EQ(reports.back().fields.size(), subReport().size());
}

}  // namespace
}  // namespace ombrex::test
