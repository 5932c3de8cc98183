#include "tools/collector/ReportStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/collector/VisibleText.h"

namespace ombrex::collector {
namespace {

// A batch is written when this many reports wait, or when the oldest has waited this long.
constexpr size_t kBatchReports = 512;
constexpr auto kBatchDelay = std::chrono::milliseconds(20);

// A report's fields go in with one statement per this many rows: a statement's own cost is most
// of what one row costs.
constexpr size_t kFieldRowsPerInsert = 32;

// Schema version kept in PRAGMA user_version; a file with another non-zero version is refused.
constexpr int kSchemaVersion = 1;

}  // namespace

namespace {

// Typed columns of the views. An integer field is NULL unless its text is a decimal integer,
// so a missing field, a BLOB or garbage never reads as a number.
std::string integerOf(const std::string& v, int maxLength) {
    return "(CASE WHEN typeof(" + v + ") = 'text' AND length(" + v + ") BETWEEN 1 AND " +
           std::to_string(maxLength) + " AND (" + v + " NOT GLOB '*[^0-9]*' OR (" + v +
           " GLOB '-?*' AND substr(" + v + ", 2) NOT GLOB '*[^0-9]*')) THEN CAST(" + v +
           " AS INTEGER) END)";
}

// A time field is NULL unless it is a non-negative decimal integer: both unset forms (empty and
// -1) are NULL, and so is every figure derived from an unset time.
std::string timeOf(const std::string& v) {
    return "(CASE WHEN typeof(" + v + ") = 'text' AND length(" + v + ") BETWEEN 1 AND 18 AND " + v +
           " NOT GLOB '*[^0-9]*' THEN CAST(" + v + " AS INTEGER) END)";
}

// The first common table of a view: one row per report of `table`, one column per key.
std::string pivot(const std::string& table, const std::vector<std::string>& keys) {
    std::string sql = "WITH raw AS (SELECT r.id, r.received_ms, r.verdict, r.reason";
    for (const std::string& key : keys) {
        sql += ",\n    max(CASE WHEN f.key = '" + key + "' THEN f.value END) AS \"" + key + "\"";
    }
    return sql +
           "\n  FROM reports r JOIN fields f ON f.report_id = r.id\n  WHERE r.table_name = '" +
           table + "' GROUP BY r.id)\n";
}

std::string buildSchemaSql() {
    std::string sql =
        // One row per request received at GET /statistics.do.
        "CREATE TABLE IF NOT EXISTS reports (\n"
        "  id INTEGER PRIMARY KEY,        -- order of arrival\n"
        "  received_ms INTEGER NOT NULL,  -- ms since 1970-01-01 00:00:00 UTC\n"
        "  table_name NOT NULL,           -- the systemName value, '' without one\n"
        "  target NOT NULL,               -- the raw request target\n"
        "  state INTEGER NOT NULL,        -- the state judged: 200 or 400\n"
        "  verdict TEXT NOT NULL,         -- accepted, rejected or unanswered\n"
        "  reason NOT NULL                -- what the check found wrong, '' when it passed\n"
        ");\n"
        // Every decoded parameter of a report, host keys included, in the order sent.
        "CREATE TABLE IF NOT EXISTS fields (\n"
        "  report_id INTEGER NOT NULL REFERENCES reports(id),\n"
        "  pos INTEGER NOT NULL,          -- 1, 2, ... in the query\n"
        "  key NOT NULL,\n"
        "  value NOT NULL,                -- TEXT when valid UTF-8, else BLOB\n"
        "  PRIMARY KEY (report_id, pos)\n"
        ") WITHOUT ROWID;\n"
        "CREATE INDEX IF NOT EXISTS reports_by_table ON reports(table_name);\n"
        "CREATE INDEX IF NOT EXISTS fields_by_uuid ON fields(value) WHERE key = 'uuid';\n";

    // One row per preview, typed, with the figures a person asks for.
    sql += "CREATE VIEW IF NOT EXISTS masters AS\n" +
           pivot("6917_video_preview_master",
                 {"cpuId", "clientType", "clnver", "sn", "cn", "start_t", "data_t", "display_t",
                  "stop_t", "r", "v1", "pw", "via", "uuid", "repr", "playtype"}) +
           "SELECT id, received_ms, verdict, reason, cpuId AS cpu_id,\n  " +
           integerOf("clientType", 11) + " AS client_type, clnver, sn,\n  " + integerOf("cn", 11) +
           " AS cn,\n  " + timeOf("start_t") + " AS start_t,\n  " + timeOf("data_t") +
           " AS data_t,\n  " + timeOf("display_t") + " AS display_t,\n  " + timeOf("stop_t") +
           " AS stop_t,\n  " + integerOf("r", 11) + " AS r,\n  " + integerOf("v1", 11) +
           " AS v1, pw,\n  " + integerOf("via", 11) + " AS via, uuid,\n  " + integerOf("repr", 11) +
           " AS repr,\n  " + integerOf("playtype", 11) + " AS playtype,\n  " + timeOf("data_t") +
           " - " + timeOf("start_t") + " AS first_data_ms,\n  " + timeOf("display_t") + " - " +
           timeOf("start_t") + " AS first_picture_ms,\n  " + timeOf("stop_t") + " - " +
           timeOf("start_t") +
           " AS preview_ms,\n"
           "  CASE WHEN uuid <> '' THEN (SELECT count(*) FROM fields u JOIN reports s\n"
           "    ON s.id = u.report_id WHERE u.key = 'uuid' AND u.value = raw.uuid\n"
           "    AND s.table_name = '6917_video_preview_sub') END AS attempts\n"
           "FROM raw;\n";

    // One row per stream attempt, typed, with its duration.
    sql += "CREATE VIEW IF NOT EXISTS subs AS\n" +
           pivot("6917_video_preview_sub", {"cpuId", "clientType", "clnver", "uuid", "sdkuuid",
                                            "seq", "sbt", "via", "sst", "flow"}) +
           "SELECT id, received_ms, verdict, reason, cpuId AS cpu_id,\n  " +
           integerOf("clientType", 11) + " AS client_type, clnver, uuid, sdkuuid,\n  " +
           integerOf("seq", 11) + " AS seq,\n  " + timeOf("sbt") + " AS sbt,\n  " +
           integerOf("via", 11) + " AS via,\n  " + timeOf("sst") + " AS sst,\n  " +
           integerOf("flow", 18) + " AS flow_kib,\n  " + timeOf("sst") + " - " + timeOf("sbt") +
           " AS duration_ms\n"
           "FROM raw;\n";
    return sql;
}

}  // namespace

const std::string& storeSchemaSql() {
    static const std::string sql = buildSchemaSql();
    return sql;
}

struct ReportStore::State {
    std::mutex db;  // the connection: one batch or one read at a time
    sqlite3* handle = nullptr;
    sqlite3_stmt* insertReport = nullptr;
    // By row count (index 0 unused), made on first use.
    sqlite3_stmt* insertFields[kFieldRowsPerInsert + 1] = {};

    std::mutex mutex;  // the queue and the counters below
    std::condition_variable wake;
    std::condition_variable written;
    std::vector<Report> queue;
    uint64_t added = 0;
    uint64_t committed = 0;
    bool stopping = false;
    std::string error;
    std::thread writer;

    ~State() { close(); }

    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (writer.joinable()) {
            writer.join();
        }
        sqlite3_finalize(insertReport);
        insertReport = nullptr;
        for (sqlite3_stmt*& statement : insertFields) {
            sqlite3_finalize(statement);
            statement = nullptr;
        }
        if (handle != nullptr) {
            sqlite3_close(handle);
            handle = nullptr;
        }
    }

    std::string sqliteError() const {
        return handle != nullptr ? sqlite3_errmsg(handle) : "out of memory";
    }

    bool exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            error = message != nullptr ? message : sqliteError();
            sqlite3_free(message);
            return false;
        }
        return true;
    }

    int userVersion() {
        sqlite3_stmt* statement = nullptr;
        int version = -1;
        if (sqlite3_prepare_v2(handle, "PRAGMA user_version", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            version = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
        return version;
    }

    bool openHandle(const std::string& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
            error = sqliteError();
            return false;
        }
        sqlite3_busy_timeout(handle, 5000);
        const int version = userVersion();
        if (version < 0) {
            error = sqliteError();  // not a database, for one
            return false;
        }
        if (version != 0 && version != kSchemaVersion) {
            error = "schema version " + std::to_string(version) + " is not " +
                    std::to_string(kSchemaVersion);
            return false;
        }
        return true;
    }

    // Binds `bytes` exactly: TEXT when valid UTF-8, else BLOB; a NUL byte cuts neither.
    static int bindValue(sqlite3_stmt* statement, int index, const std::string& bytes) {
        if (isValidUtf8(bytes)) {
            return sqlite3_bind_text64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC,
                                       SQLITE_UTF8);
        }
        return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
    }

    bool step(sqlite3_stmt* statement) {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (rc != SQLITE_DONE) {
            error = sqliteError();
            return false;
        }
        return true;
    }

    bool insert(const Report& report) {
        const StoredReport stored = storedFormOf(report, 0);
        sqlite3_bind_int64(insertReport, 1, stored.receivedMs);
        bindValue(insertReport, 2, stored.table);
        bindValue(insertReport, 3, stored.target);
        sqlite3_bind_int(insertReport, 4, stored.state);
        bindValue(insertReport, 5, stored.verdict);
        bindValue(insertReport, 6, stored.reason);
        if (!step(insertReport)) {
            return false;
        }
        const sqlite3_int64 id = sqlite3_last_insert_rowid(handle);
        for (size_t first = 0; first < stored.fields.size(); first += kFieldRowsPerInsert) {
            const size_t rows = std::min(kFieldRowsPerInsert, stored.fields.size() - first);
            sqlite3_stmt* statement = insertFieldsStatement(rows);
            if (statement == nullptr) {
                return false;
            }
            for (size_t row = 0; row < rows; ++row) {
                const int column = static_cast<int>(row * 4);
                const size_t i = first + row;
                sqlite3_bind_int64(statement, column + 1, id);
                sqlite3_bind_int64(statement, column + 2, static_cast<sqlite3_int64>(i + 1));
                bindValue(statement, column + 3, stored.fields[i].first);
                bindValue(statement, column + 4, stored.fields[i].second);
            }
            if (!step(statement)) {
                return false;
            }
        }
        return true;
    }

    // The statement that inserts `rows` fields; null (and the error kept) when it cannot be made.
    sqlite3_stmt* insertFieldsStatement(size_t rows) {
        sqlite3_stmt*& statement = insertFields[rows];
        if (statement == nullptr) {
            std::string sql = "INSERT INTO fields (report_id, pos, key, value) VALUES (?, ?, ?, ?)";
            for (size_t row = 1; row < rows; ++row) {
                sql += ", (?, ?, ?, ?)";
            }
            if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
                error = sqliteError();
                return nullptr;
            }
        }
        return statement;
    }

    bool writeBatch(const std::vector<Report>& batch) {
        std::lock_guard<std::mutex> lock(db);
        if (!exec("BEGIN")) {
            return false;
        }
        for (const Report& report : batch) {
            if (!insert(report)) {
                exec("ROLLBACK");
                return false;
            }
        }
        return exec("COMMIT");
    }

    void writeLoop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) {
                return;  // stopping, and everything is written
            }
            // Let a batch fill up, unless a flush or the end waits for it.
            wake.wait_for(lock, kBatchDelay, [this] {
                return stopping || queue.size() >= kBatchReports || flushWanted;
            });
            std::vector<Report> batch;
            batch.swap(queue);
            flushWanted = false;
            lock.unlock();
            const bool ok = writeBatch(batch);
            lock.lock();
            if (!ok && failed.empty()) {
                failed = error;
            }
            committed += batch.size();
            written.notify_all();
        }
    }

    bool flushWanted = false;
    std::string failed;  // the first write error
};

ReportStore::ReportStore() : state_(std::make_unique<State>()) {}

ReportStore::~ReportStore() = default;

bool ReportStore::open(const std::string& path, std::string& error) {
    State& s = *state_;
    if (!s.openHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX)) {
        error = s.error;
        return false;
    }
    // WAL: the page's reads and the batches do not wait for each other's fsync; NORMAL
    // synchronous is safe in WAL mode (a crash loses at most the last batches, never the file).
    const bool ready = (path.empty() || s.exec("PRAGMA journal_mode=WAL")) &&
                       s.exec("PRAGMA synchronous=NORMAL") && s.exec("BEGIN") &&
                       s.exec(storeSchemaSql().c_str()) &&
                       s.exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) &&
                       s.exec("COMMIT");
    if (!ready ||
        sqlite3_prepare_v2(s.handle,
                           "INSERT INTO reports (received_ms, table_name, target, state, verdict, "
                           "reason) VALUES (?, ?, ?, ?, ?, ?)",
                           -1, &s.insertReport, nullptr) != SQLITE_OK) {
        error = s.error.empty() ? s.sqliteError() : s.error;
        return false;
    }
    s.writer = std::thread([&s] { s.writeLoop(); });
    return true;
}

bool ReportStore::openReadOnly(const std::string& path, std::string& error) {
    State& s = *state_;
    if (!s.openHandle(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)) {
        error = s.error;
        return false;
    }
    if (s.userVersion() != kSchemaVersion) {
        error = "no reports stored: not a database written by --db";
        return false;
    }
    return true;
}

void ReportStore::add(const Report& report) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->queue.push_back(report);
        ++state_->added;
        // The writer waits for the first report of a batch and for a full batch only.
        wake = state_->queue.size() == 1 || state_->queue.size() >= kBatchReports;
    }
    if (wake) {
        state_->wake.notify_one();
    }
}

uint64_t ReportStore::added() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->added;
}

bool ReportStore::flush() {
    return waitCommitted(added());
}

bool ReportStore::waitCommitted(uint64_t count) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->writer.joinable() && state_->committed < count) {
        state_->flushWanted = true;
        state_->wake.notify_all();
        state_->written.wait(lock, [this, count] { return state_->committed >= count; });
    }
    return state_->failed.empty();
}

std::string ReportStore::lastError() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failed;
}

namespace {

std::string columnBytes(sqlite3_stmt* statement, int column) {
    // The BLOB accessor leaves TEXT as it is stored: its bytes, NULs included.
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
}

}  // namespace

std::vector<StoredReport> ReportStore::reports() {
    flush();
    std::vector<StoredReport> out;
    std::lock_guard<std::mutex> lock(state_->db);
    sqlite3* handle = state_->handle;
    if (handle == nullptr) {
        return out;
    }
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* fields = nullptr;
    if (sqlite3_prepare_v2(handle,
                           "SELECT id, received_ms, table_name, target, state, verdict, reason "
                           "FROM reports ORDER BY id",
                           -1, &rows, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(handle,
                           "SELECT report_id, key, value FROM fields ORDER BY report_id, pos", -1,
                           &fields, nullptr) == SQLITE_OK) {
        while (sqlite3_step(rows) == SQLITE_ROW) {
            StoredReport report;
            report.id = sqlite3_column_int64(rows, 0);
            report.receivedMs = sqlite3_column_int64(rows, 1);
            report.table = columnBytes(rows, 2);
            report.target = columnBytes(rows, 3);
            report.state = sqlite3_column_int(rows, 4);
            report.verdict = columnBytes(rows, 5);
            report.reason = columnBytes(rows, 6);
            out.push_back(std::move(report));
        }
        // Both lists are in id order: walk them together.
        size_t next = 0;
        while (sqlite3_step(fields) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(fields, 0);
            while (next < out.size() && out[next].id < id) {
                ++next;
            }
            if (next < out.size() && out[next].id == id) {
                out[next].fields.emplace_back(columnBytes(fields, 1), columnBytes(fields, 2));
            }
        }
    }
    sqlite3_finalize(rows);
    sqlite3_finalize(fields);
    return out;
}

}  // namespace ombrex::collector
