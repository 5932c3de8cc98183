#include "tools/collector/ReportStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "tools/collector/ReportValues.h"
#include "tools/collector/VisibleText.h"

namespace ombrex::collector {
namespace {

// A batch is written when this many reports wait, or when the oldest has waited this long, or at
// once when a report in it is waited for (its answer waits for the commit): the writer then takes
// whatever is queued whenever it is free (group commit), and the reports that come while a batch
// is written go in the next one, so batches still grow with the load.
constexpr size_t kBatchReports = 512;
constexpr auto kBatchDelay = std::chrono::milliseconds(20);
// The most reports queued for the writer. A full queue holds add()'s caller, a server thread,
// which then reads no more from its connections: the clients wait instead of the collector's
// memory growing, and a stop waits for at most one queue to be written.
constexpr size_t kMaxQueuedReports = 8 * kBatchReports;

// Rows go in with statements of up to this many rows each, the field rows of several reports
// in one statement: a statement's own cost (its step, reset and halt) is most of what a row
// costs. Powers of two, so that a batch of any size needs few distinct statements.
constexpr size_t kReportRowsPerInsert = 32;
constexpr size_t kFieldRowsPerInsert = 64;

// The store's own mark in PRAGMA application_id ("OMBX"), beside its schema version in PRAGMA
// user_version: a file with both is the store's; an empty file becomes one; any other is refused.
constexpr int kApplicationId = 0x4F4D4258;
constexpr int kSchemaVersion = 1;

// `path` as an SQLite URI file name with `query`: "?", "#" and "%" are percent-encoded.
std::string uriOf(const std::string& path, const char* query) {
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '?' || c == '#' || c == '%') {
            static const char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[static_cast<unsigned char>(c) >> 4];
            uri += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            uri += c;
        }
    }
    return uri + "?" + query;
}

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
        "  state INTEGER NOT NULL,        -- the state judged: 200, 400 or 414\n"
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
        "CREATE INDEX IF NOT EXISTS fields_by_uuid ON fields(value) WHERE key = 'uuid';\n"
        // The figures of each preview and attempt report, typed as the page reads them and
        // written with the report: the page's figures are SQL over these narrow rows.
        "CREATE TABLE IF NOT EXISTS figures (\n"
        "  report_id INTEGER PRIMARY KEY REFERENCES reports(id),\n"
        "  kind INTEGER NOT NULL,         -- 1 preview (master), 2 attempt (sub)\n"
        "  received_ms INTEGER NOT NULL,\n"
        "  uuid,                          -- the uuid value, NULL without one\n"
        "  via_text,                      -- an attempt's via value, NULL without one\n"
        "  via INTEGER,                   -- via as an integer, NULL when it is none\n"
        "  seq INTEGER,                   -- an attempt's seq as an integer\n"
        "  err,                           -- an attempt's err value, NULL without one\n"
        "  first_data_ms INTEGER,         -- data_t - start_t, NULL when either is unset\n"
        "  first_picture_ms INTEGER,      -- display_t - start_t, NULL when either is unset\n"
        "  has_picture INTEGER,           -- a preview's display_t is set: 1, else 0\n"
        "  flow INTEGER,                  -- an attempt's flow (KiB) as an integer\n"
        "  duration_ms INTEGER            -- sst - sbt, NULL when either is unset\n"
        ");\n"
        "CREATE INDEX IF NOT EXISTS figures_by_uuid ON figures(kind, uuid);\n";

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

namespace {

// True when every byte of `bytes` is below 0x80, which is valid UTF-8 without a closer look;
// most values are. Eight bytes at a time.
bool isAscii(std::string_view bytes) {
    const char* data = bytes.data();
    const size_t size = bytes.size();
    size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, data + i, 8);
        high |= word;
    }
    for (; i < size; ++i) {
        high |= static_cast<unsigned char>(data[i]);
    }
    return (high & 0x8080808080808080ULL) == 0;
}

// The figures row of a preview or attempt report: kind 1 or 2 and its typed values, made from
// its fields (the first of each key counts). Reports of other tables have none (kind 0).
struct FigureRow {
    int kind = 0;
    std::optional<std::string> uuid, viaText, err;
    std::optional<int64_t> via, seq, firstDataMs, firstPictureMs, hasPicture, flow, durationMs;

    FigureRow(std::string_view table,
              const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
        kind = table == kMasterTable ? 1 : table == kSubTable ? 2 : 0;
        if (kind == 0) {
            return;
        }
        const auto field = [&fields](std::string_view key) -> std::optional<std::string> {
            for (const auto& [name, value] : fields) {
                if (name == key) {
                    return std::string(value);
                }
            }
            return std::nullopt;
        };
        const auto timeOf = [&field](std::string_view key) {
            const std::optional<std::string> text = field(key);
            return timeValue(text ? &*text : nullptr);
        };
        const auto integerOf = [&field](std::string_view key) {
            const std::optional<std::string> text = field(key);
            return integerValue(text ? &*text : nullptr);
        };
        const auto difference = [](std::optional<int64_t> end, std::optional<int64_t> start) {
            return end && start ? std::optional<int64_t>(*end - *start) : std::nullopt;
        };
        uuid = field("uuid");
        via = integerOf("via");
        if (kind == 1) {
            const auto start = timeOf("start_t");
            const auto display = timeOf("display_t");
            firstDataMs = difference(timeOf("data_t"), start);
            firstPictureMs = difference(display, start);
            hasPicture = display ? 1 : 0;
        } else {
            viaText = field("via");
            err = field("err");
            seq = integerOf("seq");
            flow = integerOf("flow");
            durationMs = difference(timeOf("sst"), timeOf("sbt"));
        }
    }
};

// A figures row to insert, with its report's id and arrival.
struct FigureEntry {
    sqlite3_int64 id;
    int64_t receivedMs;
    FigureRow row;
};

// Reads texts written one after the other, each after its length.
class TextReader {
  public:
    explicit TextReader(const char* at) : at_(at) {}
    std::string_view next() {
        uint32_t size = 0;
        std::memcpy(&size, at_, sizeof size);
        const std::string_view text(at_ + sizeof size, size);
        at_ += sizeof size + size;
        return text;
    }

  private:
    const char* at_;
};

// A report as the queue keeps it: its texts in one buffer, so that queueing a report costs the
// server thread one allocation rather than one per text, and writing it reads one block. In
// order: the table, the target and the problem, then each field's key and value, host keys
// first.
class QueuedReport {
  public:
    QueuedReport(const Report& report, ReportStore::Committed committed)
        : timeMs(report.timeMs),
          state(report.state),
          verdict(&verdictOf(report)),
          fields(report.check.host.size() + report.check.record.size()),
          done(std::move(committed)) {
        size_t size = 3 * sizeof(uint32_t) + report.check.table.size() + report.target.size() +
                      report.check.problem.size();
        for (const Params* part : {&report.check.host, &report.check.record}) {
            for (const auto& [key, value] : *part) {
                size += 2 * sizeof(uint32_t) + key.size() + value.size();
            }
        }
        bytes_.resize(size);
        char* at = bytes_.data();
        at = append(at, report.check.table);
        at = append(at, report.target);
        at = append(at, report.check.problem);
        fieldsAt_ = static_cast<size_t>(at - bytes_.data());
        for (const Params* part : {&report.check.host, &report.check.record}) {
            for (const auto& [key, value] : *part) {
                at = append(append(at, key), value);
            }
        }
    }

    // The table, the target and the problem.
    TextReader head() const { return TextReader(bytes_.data()); }
    // Each field's key and value.
    TextReader fieldTexts() const { return TextReader(bytes_.data() + fieldsAt_); }

    int64_t timeMs;
    int state;
    const std::string* verdict;
    size_t fields;
    ReportStore::Committed done;  // told whether the report's batch was committed; may be empty

  private:
    // Writes `text` after its length at `at`; gives the end.
    static char* append(char* at, const std::string& text) {
        const auto size = static_cast<uint32_t>(text.size());
        std::memcpy(at, &size, sizeof size);
        std::memcpy(at + sizeof size, text.data(), text.size());
        return at + sizeof size + text.size();
    }

    std::string bytes_;
    size_t fieldsAt_ = 0;
};

// The INSERT statements of one table with 1, 2, 4, ... up to the most rows each, made on first use
// and kept for the connection's life.
class RowInserts {
  public:
    RowInserts(const char* tableAndColumns, size_t columns, size_t maxRows)
        : tableAndColumns_(tableAndColumns), columns_(columns), maxRows_(maxRows) {
        for (size_t rows = 1; rows <= maxRows_; rows *= 2) {
            statements_.push_back(nullptr);
        }
    }
    ~RowInserts() { finalize(); }
    RowInserts(const RowInserts&) = delete;
    RowInserts& operator=(const RowInserts&) = delete;

    size_t columns() const { return columns_; }
    // How many of `left` rows (at least one) the next statement inserts: the most rows of a
    // statement that are not more than `left`.
    size_t rowsOfNext(size_t left) const {
        size_t rows = 1;
        while (rows * 2 <= left && rows * 2 <= maxRows_) {
            rows *= 2;
        }
        return rows;
    }
    // The statement inserting `rows` rows (a value of rowsOfNext()); null when it cannot be
    // made (the connection's error says why).
    sqlite3_stmt* statement(sqlite3* handle, size_t rows) {
        size_t index = 0;
        while ((size_t{1} << index) < rows) {
            ++index;
        }
        sqlite3_stmt*& statement = statements_[index];
        if (statement == nullptr) {
            std::string row = "(?";
            for (size_t column = 1; column < columns_; ++column) {
                row += ", ?";
            }
            row += ")";
            std::string sql = "INSERT INTO " + tableAndColumns_ + " VALUES " + row;
            for (size_t i = 1; i < rows; ++i) {
                sql += ", " + row;
            }
            if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
                statement = nullptr;
            }
        }
        return statement;
    }
    void finalize() {
        for (sqlite3_stmt*& statement : statements_) {
            sqlite3_finalize(statement);
            statement = nullptr;
        }
    }

  private:
    std::string tableAndColumns_;
    size_t columns_;
    size_t maxRows_;
    std::vector<sqlite3_stmt*> statements_;  // by log2 of their rows
};

// Copies a WAL file's committed pages back into its database on a thread and a connection of
// its own, so that the connection that commits does not wait for that copy and its fsyncs. It
// replaces the committing connection's automatic checkpoints with a hook that wakes the thread
// once the WAL holds kCheckpointPages pages (SQLite's own default). A checkpoint that runs
// while the writer commits cannot copy everything, and the WAL starts over only after a whole
// copy: at kWriterWaitPages the committing connection waits for a whole one, so the WAL stays
// bounded when the writer never pauses. Durability is SQLite's: a checkpoint syncs as an
// automatic one would.
class WalCheckpointer {
  public:
    WalCheckpointer() = default;
    ~WalCheckpointer() { stop(); }
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Takes over the checkpoints of `writer`, a connection to the database `path`. False when
    // no second connection can be opened: `writer` then keeps its automatic checkpoints.
    bool start(sqlite3* writer, const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK ||
            sqlite3_exec(handle_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
            sqlite3_close(handle_);
            handle_ = nullptr;
            return false;
        }
        thread_ = std::thread([this] { run(); });
        sqlite3_wal_hook(writer, &WalCheckpointer::onCommit, this);
        return true;
    }

    // Waits for a checkpoint under way and closes the connection; called after the last commit.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        done_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        sqlite3_close(handle_);
        handle_ = nullptr;
    }

  private:
    static constexpr int kCheckpointPages = 1000;
    static constexpr int kWriterWaitPages = 8 * kCheckpointPages;

    // Called by SQLite on the committing connection after each commit (its transaction is
    // over), with the WAL's pages.
    static int onCommit(void* self, sqlite3*, const char*, int pages) {
        auto* checkpointer = static_cast<WalCheckpointer*>(self);
        if (pages >= kCheckpointPages) {
            checkpointer->request(pages >= kWriterWaitPages);
        }
        return SQLITE_OK;
    }

    // Asks for a checkpoint that starts after this call; with `wait`, returns when it is done.
    void request(bool wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t mine = ++requested_;
        wake_.notify_one();
        if (wait) {
            done_.wait(lock, [this, mine] { return served_ >= mine || stopping_; });
        }
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || requested_ > served_; });
            if (stopping_) {
                return;
            }
            const uint64_t serving = requested_;
            lock.unlock();
            // PASSIVE waits for no writer or reader: what it cannot copy now, a later
            // checkpoint copies.
            sqlite3_wal_checkpoint_v2(handle_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                      nullptr);
            lock.lock();
            served_ = serving;
            done_.notify_all();
        }
    }

    sqlite3* handle_ = nullptr;  // used by the thread only, once started
    std::mutex mutex_;           // the counters and the flag below
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t requested_ = 0;  // checkpoints asked for
    uint64_t served_ = 0;     // the requests that the last checkpoint done started after
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

struct ReportStore::State {
    std::mutex db;  // the connection: one batch or one read at a time
    sqlite3* handle = nullptr;
    sqlite3_stmt* lastId = nullptr;
    RowInserts insertReports{
        "reports (id, received_ms, table_name, target, state, verdict, reason)", 7,
        kReportRowsPerInsert};
    RowInserts insertFields{"fields (report_id, pos, key, value)", 4, kFieldRowsPerInsert};
    RowInserts insertFigures{
        "figures (report_id, kind, received_ms, uuid, via_text, via, seq, err, first_data_ms, "
        "first_picture_ms, has_picture, flow, duration_ms)",
        13, kReportRowsPerInsert};
    WalCheckpointer checkpoints;  // of a file's WAL, once open

    std::mutex mutex;  // the queue and the counters below
    std::condition_variable wake;
    std::condition_variable written;
    std::condition_variable room;  // the queue has room, the writer failed, or the store stops
    std::vector<QueuedReport> queue;
    uint64_t added = 0;
    uint64_t committed = 0;
    bool stopping = false;
    std::string error;
    std::thread writer;
    std::string path;                // of the file
    std::string temporaryDirectory;  // holding it when it is temporary, removed at close

    ~State() { close(); }

    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        room.notify_all();
        if (writer.joinable()) {
            writer.join();
        }
        // The writer's connection closes last: closing, it copies the whole WAL into the file.
        checkpoints.stop();
        sqlite3_finalize(lastId);
        lastId = nullptr;
        insertReports.finalize();
        insertFields.finalize();
        insertFigures.finalize();
        if (handle != nullptr) {
            sqlite3_close(handle);
            handle = nullptr;
        }
        if (!temporaryDirectory.empty()) {
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
                ::unlink((path + suffix).c_str());
            }
            ::rmdir(temporaryDirectory.c_str());
            temporaryDirectory.clear();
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

    // The one integer that `sql` gives; -1 when it gives none.
    int integerOf(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        int value = -1;
        if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
        return value;
    }

    enum class Kind { Empty, Store };

    // Opens `name` and tells an empty database from the store's own; false, with `error` set,
    // for anything else (not a database, or another program's).
    bool openHandle(const std::string& name, int flags, Kind& kind) {
        if (sqlite3_open_v2(name.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
            error = sqliteError();
            return false;
        }
        sqlite3_busy_timeout(handle, 5000);
        const int version = integerOf("PRAGMA user_version");
        const int application = integerOf("PRAGMA application_id");
        const int objects = integerOf("SELECT count(*) FROM sqlite_master");
        if (version < 0 || application == -1 || objects < 0) {
            error = sqliteError();  // not a database, for one
            return false;
        }
        if (application == kApplicationId && version == kSchemaVersion) {
            kind = Kind::Store;
            return true;
        }
        if (application == 0 && version == 0 && objects == 0) {
            kind = Kind::Empty;
            return true;
        }
        error = "not a database of ombrex-collector (application_id " +
                std::to_string(application) + ", user_version " + std::to_string(version) + ")";
        return false;
    }

    // Binds `bytes` exactly: TEXT when valid UTF-8, else BLOB; a NUL byte cuts neither. The
    // bytes are not copied: they must stay until the statement has been stepped.
    static void bindValue(sqlite3_stmt* statement, int index, std::string_view bytes) {
        if (isAscii(bytes) || isValidUtf8(std::string(bytes))) {
            sqlite3_bind_text64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
        } else {
            sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
        }
    }

    // Steps `statement` and resets it. Its bindings stay: every use binds all its parameters.
    bool step(sqlite3_stmt* statement) {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE) {
            error = sqliteError();
            return false;
        }
        return true;
    }

    // Inserts `total` rows with `inserts`' statements, the largest first; `bindRow(statement,
    // firstParameter)` binds the next row's columns.
    template <typename BindRow>
    bool insertRows(RowInserts& inserts, size_t total, BindRow bindRow) {
        for (size_t done = 0; done < total;) {
            const size_t rows = inserts.rowsOfNext(total - done);
            sqlite3_stmt* statement = inserts.statement(handle, rows);
            if (statement == nullptr) {
                error = sqliteError();
                return false;
            }
            for (size_t row = 0; row < rows; ++row) {
                bindRow(statement, static_cast<int>(row * inserts.columns()) + 1);
            }
            if (!step(statement)) {
                return false;
            }
            done += rows;
        }
        return true;
    }

    // The id of the last report in the file, 0 when there is none.
    bool lastReportId(sqlite3_int64& id) {
        if (lastId == nullptr && sqlite3_prepare_v2(handle, "SELECT max(id) FROM reports", -1,
                                                    &lastId, nullptr) != SQLITE_OK) {
            error = sqliteError();
            return false;
        }
        const int rc = sqlite3_step(lastId);
        id = rc == SQLITE_ROW ? sqlite3_column_int64(lastId, 0) : 0;
        sqlite3_reset(lastId);
        if (rc != SQLITE_ROW) {
            error = sqliteError();
            return false;
        }
        return true;
    }

    // Inserts the reports of `batch` and then all their fields. The ids are the ones SQLite
    // would give one insert at a time (the last id plus one, and so on), set here so that the
    // fields of several reports can go in one statement.
    bool insert(const std::vector<QueuedReport>& batch) {
        sqlite3_int64 last = 0;
        if (!lastReportId(last)) {
            return false;
        }
        size_t next = 0;
        const bool reportsIn =
            insertRows(insertReports, batch.size(), [&](sqlite3_stmt* statement, int column) {
                const QueuedReport& report = batch[next];
                TextReader head = report.head();
                sqlite3_bind_int64(statement, column, last + 1 + static_cast<sqlite3_int64>(next));
                sqlite3_bind_int64(statement, column + 1, report.timeMs);
                bindValue(statement, column + 2, head.next());
                bindValue(statement, column + 3, head.next());
                sqlite3_bind_int(statement, column + 4, report.state);
                bindValue(statement, column + 5, *report.verdict);
                bindValue(statement, column + 6, head.next());
                ++next;
            });
        if (!reportsIn) {
            return false;
        }
        size_t fieldRows = 0;
        for (const QueuedReport& report : batch) {
            fieldRows += report.fields;
        }
        // The fields in order, numbered from 1 in each report.
        size_t reportIndex = 0;
        size_t pos = 0;
        TextReader texts = batch.front().fieldTexts();
        const bool fieldsIn =
            insertRows(insertFields, fieldRows, [&](sqlite3_stmt* statement, int column) {
                while (pos == batch[reportIndex].fields) {
                    texts = batch[++reportIndex].fieldTexts();
                    pos = 0;
                }
                ++pos;
                sqlite3_bind_int64(statement, column,
                                   last + 1 + static_cast<sqlite3_int64>(reportIndex));
                sqlite3_bind_int64(statement, column + 1, static_cast<sqlite3_int64>(pos));
                bindValue(statement, column + 2, texts.next());
                bindValue(statement, column + 3, texts.next());
            });
        if (!fieldsIn) {
            return false;
        }
        std::vector<FigureEntry> figures;
        for (size_t i = 0; i < batch.size(); ++i) {
            TextReader head = batch[i].head();
            const std::string_view table = head.next();
            std::vector<std::pair<std::string_view, std::string_view>> fields;
            TextReader fieldTexts = batch[i].fieldTexts();
            for (size_t f = 0; f < batch[i].fields; ++f) {
                const std::string_view key = fieldTexts.next();
                fields.emplace_back(key, fieldTexts.next());
            }
            FigureRow row(table, fields);
            if (row.kind != 0) {
                figures.push_back(
                    {last + 1 + static_cast<sqlite3_int64>(i), batch[i].timeMs, std::move(row)});
            }
        }
        return insertFigureRows(figures);
    }

    bool insertFigureRows(const std::vector<FigureEntry>& rows) {
        size_t next = 0;
        return insertRows(insertFigures, rows.size(), [&](sqlite3_stmt* statement, int column) {
            const FigureEntry& entry = rows[next++];
            const FigureRow& row = entry.row;
            const auto text = [&](int index, const std::optional<std::string>& value) {
                if (value) {
                    bindValue(statement, column + index, *value);
                } else {
                    sqlite3_bind_null(statement, column + index);
                }
            };
            const auto integer = [&](int index, const std::optional<int64_t>& value) {
                if (value) {
                    sqlite3_bind_int64(statement, column + index, *value);
                } else {
                    sqlite3_bind_null(statement, column + index);
                }
            };
            sqlite3_bind_int64(statement, column, entry.id);
            sqlite3_bind_int(statement, column + 1, row.kind);
            sqlite3_bind_int64(statement, column + 2, entry.receivedMs);
            text(3, row.uuid);
            text(4, row.viaText);
            integer(5, row.via);
            integer(6, row.seq);
            text(7, row.err);
            integer(8, row.firstDataMs);
            integer(9, row.firstPictureMs);
            integer(10, row.hasPicture);
            integer(11, row.flow);
            integer(12, row.durationMs);
        });
    }

    // Gives the figures rows to the preview and attempt reports of a file written before the
    // store kept them, a few hundred at a time; called in open()'s transaction.
    bool backfillFigures() {
        sqlite3_stmt* rows = nullptr;
        if (sqlite3_prepare_v2(handle,
                               "SELECT r.id, r.received_ms, r.table_name, f.key, f.value "
                               "FROM reports r JOIN fields f ON f.report_id = r.id "
                               "WHERE r.table_name IN (?1, ?2) ORDER BY r.id, f.pos",
                               -1, &rows, nullptr) != SQLITE_OK) {
            error = sqliteError();
            return false;
        }
        sqlite3_bind_text(rows, 1, kMasterTable, -1, SQLITE_STATIC);
        sqlite3_bind_text(rows, 2, kSubTable, -1, SQLITE_STATIC);
        std::vector<FigureEntry> chunk;
        sqlite3_int64 id = 0;
        int64_t receivedMs = 0;
        std::string table;
        std::vector<std::pair<std::string, std::string>> texts;
        const auto finish = [&] {
            std::vector<std::pair<std::string_view, std::string_view>> fields(texts.begin(),
                                                                              texts.end());
            chunk.push_back({id, receivedMs, FigureRow(table, fields)});
            texts.clear();
        };
        const auto write = [&] {
            const bool ok = insertFigureRows(chunk);
            chunk.clear();
            return ok;
        };
        bool ok = true;
        int rc = SQLITE_ROW;
        while (ok && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
            const sqlite3_int64 rowId = sqlite3_column_int64(rows, 0);
            if (rowId != id && !texts.empty()) {
                finish();
                if (chunk.size() >= kBatchReports) {
                    ok = write();
                }
            }
            id = rowId;
            receivedMs = sqlite3_column_int64(rows, 1);
            table = columnBytesOf(rows, 2);
            texts.emplace_back(columnBytesOf(rows, 3), columnBytesOf(rows, 4));
        }
        if (ok && rc != SQLITE_DONE) {
            error = sqliteError();
            ok = false;
        }
        sqlite3_finalize(rows);
        if (ok && !texts.empty()) {
            finish();
        }
        return ok && (chunk.empty() || write());
    }

    static std::string columnBytesOf(sqlite3_stmt* statement, int column) {
        // The BLOB accessor leaves TEXT as it is stored: its bytes, NULs included.
        const void* data = sqlite3_column_blob(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
    }

    // One transaction for the whole batch: all of it is in the file, or none. IMMEDIATE takes
    // the write lock first, so the last id read is still the last when the rows go in.
    bool writeBatch(const std::vector<QueuedReport>& batch) {
        std::lock_guard<std::mutex> lock(db);
        if (!exec("BEGIN IMMEDIATE")) {
            return false;
        }
        if (!insert(batch)) {
            exec("ROLLBACK");
            return false;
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
                return stopping || queue.size() >= kBatchReports || flushWanted || awaited > 0;
            });
            std::vector<QueuedReport> batch;
            batch.swap(queue);
            flushWanted = false;
            awaited = 0;
            room.notify_all();
            lock.unlock();
            const bool ok = writeBatch(batch);
            for (QueuedReport& report : batch) {
                if (report.done) {
                    report.done(ok);
                }
            }
            lock.lock();
            std::function<void()> tell;
            if (!ok && failed.empty()) {
                failed = error;
                tell = onFailure;
                room.notify_all();
            }
            committed += batch.size();
            written.notify_all();
            if (tell) {
                lock.unlock();
                tell();
                lock.lock();
            }
        }
    }

    bool flushWanted = false;
    size_t awaited = 0;               // queued reports whose `done` waits for their batch
    std::string failed;               // the first write error
    std::function<void()> onFailure;  // called once, at the first write error
};

ReportStore::ReportStore() : state_(std::make_unique<State>()) {}

ReportStore::~ReportStore() = default;

bool ReportStore::open(const std::string& requested, std::string& error) {
    State& s = *state_;
    std::string path = requested;
    if (path.empty()) {
        // A temporary file rather than SQLite's private temporary database, so that the page
        // reads it over a connection of its own while the writer writes.
        const char* base = std::getenv("TMPDIR");
        std::string directory = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                                "/ombrex-collector.XXXXXX";
        if (::mkdtemp(directory.data()) == nullptr) {
            error =
                "cannot make a temporary directory in " + directory + ": " + std::strerror(errno);
            return false;
        }
        s.temporaryDirectory = directory;
        path = s.temporaryDirectory + "/reports.db";
    }
    s.path = path;
    State::Kind kind = State::Kind::Empty;
    if (!s.openHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      kind)) {
        error = s.error;
        return false;
    }
    const bool hadFigures =
        s.integerOf("SELECT count(*) FROM sqlite_master WHERE name = 'figures'") == 1;
    // WAL: the page's reads and the batches do not wait for each other's fsync; NORMAL
    // synchronous is safe in WAL mode (a crash loses at most the last batches, never the file).
    const bool ready =
        s.exec("PRAGMA journal_mode=WAL") && s.exec("PRAGMA synchronous=NORMAL") &&
        s.exec("BEGIN") && s.exec(storeSchemaSql().c_str()) &&
        (hadFigures || kind == State::Kind::Empty || s.backfillFigures()) &&
        s.exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str()) &&
        s.exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) &&
        s.exec("COMMIT");
    if (!ready) {
        error = s.error.empty() ? s.sqliteError() : s.error;
        return false;
    }
    s.checkpoints.start(s.handle, path);
    s.writer = std::thread([&s] { s.writeLoop(); });
    return true;
}

bool ReportStore::openReadOnly(const std::string& path, std::string& error) {
    State& s = *state_;
    s.path = path;
    // A file that no collector is writing (it has no WAL beside it) is opened as immutable:
    // SQLite then takes no lock and makes no -shm or -wal file, so nothing is left behind and a
    // read-only directory or mount will do. Beside a WAL a writer may be at work: read-only
    // mode then reads its committed rows through the WAL.
    struct stat wal {};
    const bool written = ::stat((path + "-wal").c_str(), &wal) == 0;
    State::Kind kind = State::Kind::Empty;
    if (::access(path.c_str(), F_OK) != 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    if (!s.openHandle(uriOf(path, written ? "mode=ro" : "immutable=1"),
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, kind)) {
        error = s.error;
        return false;
    }
    if (kind != State::Kind::Store) {
        error = "no reports stored: not a database written by --db";
        return false;
    }
    if (s.integerOf("SELECT count(*) FROM sqlite_master WHERE name = 'figures'") != 1) {
        error = "written by an earlier collector: open it once with --db to add its figures";
        return false;
    }
    return true;
}

const std::string& ReportStore::path() const {
    return state_->path;
}

bool ReportStore::read(const std::function<bool(sqlite3*)>& reader) {
    std::lock_guard<std::mutex> lock(state_->db);
    return state_->handle != nullptr && reader(state_->handle);
}

void ReportStore::add(const Report& report, Committed done) {
    const bool waitedFor = static_cast<bool>(done);
    QueuedReport queued(report, std::move(done));  // made before the lock, which adders share
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        // Once the writer has failed nothing more is written: the collector is stopping, and
        // its reports are no longer held.
        state_->room.wait(lock, [this] {
            return state_->queue.size() < kMaxQueuedReports || !state_->failed.empty() ||
                   state_->stopping;
        });
        state_->queue.push_back(std::move(queued));
        ++state_->added;
        // The writer waits for the first report of a batch, a full batch, and the first report
        // waited for only.
        state_->awaited += waitedFor ? 1 : 0;
        wake = state_->queue.size() == 1 || state_->queue.size() >= kBatchReports ||
               (waitedFor && state_->awaited == 1);
    }
    if (wake) {
        state_->wake.notify_one();
    }
}

void ReportStore::setFailureHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->onFailure = std::move(handler);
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
            report.table = State::columnBytesOf(rows, 2);
            report.target = State::columnBytesOf(rows, 3);
            report.state = sqlite3_column_int(rows, 4);
            report.verdict = State::columnBytesOf(rows, 5);
            report.reason = State::columnBytesOf(rows, 6);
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
                out[next].fields.emplace_back(State::columnBytesOf(fields, 1),
                                              State::columnBytesOf(fields, 2));
            }
        }
    }
    sqlite3_finalize(rows);
    sqlite3_finalize(fields);
    return out;
}

}  // namespace ombrex::collector
