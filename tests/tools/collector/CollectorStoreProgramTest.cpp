// ombrex-collector with --db and --summary as a child process: the page and /api/summary on its
// own port, appending when the file is reopened, the printed summary.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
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
    // A null object means that the number stands at the top level. Text that does not parse gives
    // a null root, which the cJSON lookups and cJSON_Delete accept, so the result is then -1 too.
    cJSON* root = cJSON_Parse(body.c_str());
    const cJSON* parent = object != nullptr ? cJSON_GetObjectItemCaseSensitive(root, object) : root;
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, name);
    // Copied out before the tree that item points into is deleted.
    const int value = cJSON_IsNumber(item) ? item->valueint : -1;
    cJSON_Delete(root);
    return value;
}

// Runs the collector on `database`, sends `reports` and gives its /api/summary.
std::string runAndSend(const std::string& database, const std::vector<collector::Params>& reports,
                       std::string* page = nullptr) {
    // Each call runs a process of its own and stops it before returning, so a later call on the
    // same database reopens the file. The checks are EXPECTs, since ASSERT cannot be used in a
    // function that returns a value.
    ChildProgram child(OMBREX_COLLECTOR_PATH, {"--listen", "127.0.0.1:0", "--db", database});
    const int port = child.waitForListening(kTimeout);
    EXPECT_GT(port, 0) << child.err();
    httplib::Client client("127.0.0.1", port);
    client.set_url_encode(false);
    client.set_read_timeout(5);
    for (const auto& params : reports) {
        const auto answer = client.Get(("/statistics.do?" + queryOf(params)).c_str());
        // The HTTP status is 200 for a rejected report too; the verdict shows in the summary, not
        // here.
        EXPECT_TRUE(answer && answer->status == 200);
    }
    // Stays empty when no answer comes; summaryCount then gives -1 and the caller's check fails.
    std::string summary;
    if (const auto answer = client.Get("/api/summary")) {
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
        summary = answer->body;
    }
    if (page != nullptr) {
        // Asked for while the child still runs. The q value is there to be found again in the
        // returned page.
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
    // Three reports from the first run and one from this one. The previews have a count of their
    // own, 2 and not 4.
    EXPECT_EQ(summaryCount(second, nullptr, "reports"), 4);
    EXPECT_EQ(summaryCount(second, "previews", "count"), 2);

    // This run needs no signal: it prints what the file holds and exits by itself.
    ChildProgram summary(OMBREX_COLLECTOR_PATH, {"--summary", database});
    EXPECT_EQ(summary.wait(kTimeout).exitCode, 0) << summary.err();
    const std::string text = summary.out();
    EXPECT_NE(text.find("Reports (4)\n"), std::string::npos) << text;
    // The leading line break pins x to the start of a row, and the spaces are matched exactly, so
    // a changed column width fails here.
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

// The summary has to work without a database file too, and count the report just sent to this
// process.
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

// Status 2 stands for a command line that is wrong in itself, 1 for a file that cannot be used.
// Empty standard output shows that no case got as far as announcing an address.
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

// The names in `directory`, sorted.
std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `sql` on the database `path` (made when missing); the first column of each row.
std::vector<std::string> sqlite(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(
                  db, sql.c_str(),
                  [](void* out, int, char** values, char**) {
                      static_cast<std::vector<std::string>*>(out)->push_back(
                          values[0] != nullptr ? values[0] : "NULL");
                      return 0;
                  },
                  &rows, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
}

// --summary only reads: no -shm or -wal file is made, the file's bytes stay as they were, and
// a file on a read-only mount can be read.
TEST(CollectorStoreProgram, SummaryReadsWithoutLeavingAnythingBehind) {
    ScratchDir dir;
    const std::string database = dir.file("reports.db");
    runAndSend(database, {masterReport(), subReport()});
    const std::vector<std::string> before = namesIn(dir.path());
    ASSERT_EQ(before, std::vector<std::string>{"reports.db"});
    const std::string bytes = readFile(database);

    ChildProgram summary(OMBREX_COLLECTOR_PATH, {"--summary", database});
    EXPECT_EQ(summary.wait(kTimeout).exitCode, 0) << summary.err();
    EXPECT_NE(summary.out().find("Reports (2)\n"), std::string::npos) << summary.out();
    EXPECT_EQ(namesIn(dir.path()), before);
    EXPECT_TRUE(readFile(database) == bytes) << "the file was written";

    // The directory bound read-only over itself in a mount namespace of the child's own.
    ChildProgram mounted("unshare", {"--mount", "sh", "-c",
                                     "mount --bind -o ro \"$0\" \"$0\" || exit 77; "
                                     "exec \"$1\" --summary \"$2\"",
                                     dir.path(), OMBREX_COLLECTOR_PATH, database});
    const ChildResult result = mounted.wait(kTimeout);
    if (result.exitCode == 77 || (result.exitCode == 1 && mounted.out().empty() &&
                                  mounted.err().find("unshare") != std::string::npos)) {
        GTEST_SKIP() << "no private mount namespace here: " << mounted.err();
    }
    EXPECT_EQ(result.exitCode, 0) << mounted.err();
    EXPECT_NE(mounted.out().find("Reports (2)\n"), std::string::npos) << mounted.err();
}

// A database that another program made is neither written nor read, whatever its user_version;
// an empty file becomes a store.
TEST(CollectorStoreProgram, RefusesAnotherProgramsDatabase) {
    ScratchDir dir;
    const struct {
        const char* name;
        const char* sql;
    } cases[] = {
        {"version1.db", "CREATE TABLE notes(text); PRAGMA user_version=1;"},
        {"version0.db", "CREATE TABLE notes(text);"},
        {"otherid.db", "CREATE TABLE notes(text); PRAGMA application_id=7; PRAGMA user_version=1;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = dir.file(c.name);
        sqlite(database, c.sql);
        for (const char* option : {"--db", "--summary"}) {
            ChildProgram child(OMBREX_COLLECTOR_PATH, {option, database});
            EXPECT_EQ(child.wait(kTimeout).exitCode, 1) << option;
            EXPECT_NE(child.err().find("not a database of ombrex-collector"), std::string::npos)
                << option << ": " << child.err();
            EXPECT_EQ(child.out(), "");
        }
        EXPECT_EQ(sqlite(database, "SELECT name FROM sqlite_master"),
                  std::vector<std::string>{"notes"});
    }

    const std::string empty = dir.file("empty.db");
    std::ofstream{empty};
    runAndSend(empty, {masterReport()});
    EXPECT_EQ(sqlite(empty, "PRAGMA application_id"), std::vector<std::string>{"1330463320"});
    EXPECT_EQ(sqlite(empty, "PRAGMA user_version"), std::vector<std::string>{"1"});
}

// What the clients of sendUntilRefused() were answered.
struct Answers {
    std::set<std::string> accepted;  // the serial of each report answered "accepted"
    int refused = 0;                 // reports answered, but not with state 200
};

// Sends reports from `clients` connections at once, each until the collector stops answering
// or `count` are sent; every report passes the check, with a serial of its own
// ("CAM-A1-CLIENT-N") and `padding` after its "pw".
Answers sendUntilRefused(int port, int count, const std::string& padding, int clients = 1) {
    std::mutex mutex;
    Answers answers;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_url_encode(false);
            client.set_read_timeout(10);
            for (int i = 0; i < count; ++i) {
                const std::string mark = std::to_string(c) + "-" + std::to_string(i);
                collector::Params report = masterReport();
                for (auto& [key, value] : report) {
                    if (key == "sn") {
                        value = "CAM-A1-" + mark;
                    } else if (key == "pw") {
                        value += padding;
                    }
                }
                const auto answer = client.Get(("/statistics.do?" + queryOf(report)).c_str());
                if (!answer) {
                    return;
                }
                const bool accepted =
                    answer->status == 200 &&
                    answer->body.find("\"state\":200") != std::string::npos &&
                    answer->body.find("\"outbuf\":\"accepted\"") != std::string::npos;
                std::lock_guard<std::mutex> lock(mutex);
                if (accepted) {
                    answers.accepted.insert("CAM-A1-" + mark);
                } else {
                    ++answers.refused;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return answers;
}

// Every report answered "accepted" is in the database `path`.
void expectAcceptedStored(const Answers& answers, const std::string& path) {
    const std::vector<std::string> marks =
        sqlite(path, "SELECT value FROM fields WHERE key = 'sn'");
    const std::set<std::string> stored(marks.begin(), marks.end());
    std::vector<std::string> missing;
    std::set_difference(answers.accepted.begin(), answers.accepted.end(), stored.begin(),
                        stored.end(), std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << answers.accepted.size()
                                 << " reports answered accepted are not in the file, the first "
                                 << missing.front();
    EXPECT_GT(answers.refused, 0) << "no report was answered as not stored";
}

// A report that cannot be stored stops the collector with status 1 and one line naming the
// cause, as a failed --out write does.
TEST(CollectorStoreProgram, StopsWhenTheDatabaseCannotBeWritten) {
    ScratchDir dir;
    {
        SCOPED_TRACE("a full disk: a tmpfs of 256 KiB in a mount namespace of the child's own");
        // The file is copied out of the tmpfs, which goes with the namespace, once the
        // collector has ended.
        std::filesystem::create_directory(dir.file("full"));
        ChildProgram child("unshare", {"--mount", "sh", "-c",
                                       "mount -t tmpfs -o size=256k tmpfs \"$0/full\" || exit 77; "
                                       "\"$1\" --listen 127.0.0.1:0 --db \"$0/full/reports.db\"; "
                                       "rc=$?; cp \"$0\"/full/reports.db* \"$0\"/; exit $rc",
                                       dir.path(), OMBREX_COLLECTOR_PATH});
        const int port = child.waitForListening(kTimeout);
        if (port <= 0) {
            const ChildResult result = child.wait(kTimeout);
            if (result.exitCode == 77 || child.err().find("unshare") != std::string::npos) {
                GTEST_SKIP() << "no private mount namespace here: " << child.err();
            }
            FAIL() << child.err();
        }
        const Answers answers = sendUntilRefused(port, 2000, std::string(4096, 'p'), 4);
        const ChildResult result = child.wait(kTimeout);
        EXPECT_EQ(result.exitCode, 1) << child.err();
        EXPECT_EQ(child.err(), "ombrex-collector: writing the database " + dir.path() +
                                   "/full/reports.db failed: database or disk is full\n");
        EXPECT_NE(child.out().find("stopped by a write error\n"), std::string::npos) << child.out();
        EXPECT_GT(answers.accepted.size(), 0U) << "the disk was full before any report";
        expectAcceptedStored(answers, dir.file("reports.db"));
    }
    {
        SCOPED_TRACE("another connection holding the write lock beyond the busy time-out");
        const std::string database = dir.file("locked.db");
        ChildProgram child(OMBREX_COLLECTOR_PATH, {"--listen", "127.0.0.1:0", "--db", database});
        const int port = child.waitForListening(kTimeout);
        ASSERT_GT(port, 0) << child.err();
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(holder);
        // The store's busy time-out is 5 s; the lock is held until the collector has ended.
        const Answers answers = sendUntilRefused(port, 5, "", 4);
        const ChildResult result = child.wait(kTimeout);
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        EXPECT_EQ(result.exitCode, 1) << child.err();
        EXPECT_EQ(child.err(), "ombrex-collector: writing the database " + database +
                                   " failed: database is locked\n");
        expectAcceptedStored(answers, database);
    }
}

// The store's writer wakes for a batch's first report: one report alone is in the file, seen
// over a connection of another process's kind, well within a second, and a collector killed
// 200 ms after it (no stop, no flush) leaves it there.
TEST(CollectorStoreProgram, OneReportAloneIsWrittenAtOnce) {
    ScratchDir dir;
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed 200 ms after the report" : "read while it runs");
        const std::string database = dir.file(kill ? "killed.db" : "running.db");
        ChildProgram child(OMBREX_COLLECTOR_PATH, {"--listen", "127.0.0.1:0", "--db", database});
        const int port = child.waitForListening(kTimeout);
        ASSERT_GT(port, 0) << child.err();
        sendUntilRefused(port, 1, "");
        if (kill) {
            std::this_thread::sleep_for(200ms);
            child.stop(SIGKILL, kTimeout);
            EXPECT_EQ(sqlite(database, "SELECT count(*) FROM reports"),
                      std::vector<std::string>{"1"});
            continue;
        }
        std::vector<std::string> rows;
        for (const auto until = std::chrono::steady_clock::now() + 1s;
             std::chrono::steady_clock::now() < until && rows != std::vector<std::string>{"1"};
             std::this_thread::sleep_for(10ms)) {
            rows = sqlite(database, "SELECT count(*) FROM reports");
        }
        EXPECT_EQ(rows, std::vector<std::string>{"1"}) << "not in the file after a second";
        EXPECT_EQ(child.stop(SIGTERM, kTimeout).exitCode, 0) << child.err();
    }
}

}  // namespace
}  // namespace ombrex::test
