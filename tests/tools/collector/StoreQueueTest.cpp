// The store's queue is bounded: while the writer cannot write (another connection holds the
// file's write lock), add() holds its caller once the queue is full, and goes on once the
// writer can write again; no report is lost.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/ScratchDir.h"
#include "tests/tools/collector/ReportSamples.h"
#include "tools/collector/ReportCheck.h"
#include "tools/collector/ReportStore.h"

namespace ombrex::test {
namespace {

using namespace std::chrono_literals;

// The queue's bound (ReportStore.cpp) and what the writer may hold besides: one whole queue.
constexpr uint64_t kQueueBound = 4096;

collector::Report sampleReport(int64_t timeMs) {
    collector::Report report;
    report.timeMs = timeMs;
    report.target = "/statistics.do?" + queryOf(masterReport());
    report.check = collector::checkReport(masterReport());
    return report;
}

int64_t rowsIn(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    int64_t rows = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM reports", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        rows = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

TEST(StoreQueue, AFullQueueHoldsTheAdderUntilTheWriterCanWrite) {
    constexpr uint64_t kReports = 20000;
    ScratchDir dir;
    const std::string path = dir.file("queue.db");
    collector::ReportStore store;
    std::string error;
    ASSERT_TRUE(store.open(path, error)) << error;

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<bool> done{false};
    std::thread adder([&] {
        for (uint64_t i = 0; i < kReports; ++i) {
            store.add(sampleReport(1700000000000 + static_cast<int64_t>(i)));
        }
        done = true;
    });
    // Until the adds stop coming: the queue is full and the writer holds one batch.
    uint64_t seen = 0;
    for (int still = 0; still < 20 && !done; std::this_thread::sleep_for(10ms)) {
        const uint64_t now = store.added();
        still = now == seen ? still + 1 : 0;
        seen = now;
    }
    EXPECT_FALSE(done) << "every report was queued while nothing could be written";
    EXPECT_LE(store.added(), 2 * kQueueBound);

    // The lock goes well before the store's busy time-out (5 s): the writer goes on.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    adder.join();
    ASSERT_TRUE(store.flush()) << store.lastError();
    EXPECT_EQ(rowsIn(path), static_cast<int64_t>(kReports));
}

}  // namespace
}  // namespace ombrex::test
