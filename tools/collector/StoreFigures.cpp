/*
 * Computes the collector's summary figures and its page of latest reports by running SQL inside a
 * read callback of the report store. Every statement goes through a small wrapper that prepares
 * it, binds its parameters, hands its rows to a lambda and reports a failure as text. The summary
 * is built by a chain of queries over the reports and figures tables, where kind 1 rows are
 * previews and kind 2 rows are attempts, and the first failure ends the chain. The latest reports
 * are read in two steps, first the reports themselves and then the fields of each one.
 */
#include "tools/collector/StoreFigures.h"

#include <sqlite3.h>

#include <functional>

namespace ombrex::collector {
namespace {

// One prepared statement, finalized when it goes.
class Query {
  public:
    // A failed prepare is not reported here: the null statement makes each() return false with the
    // connection's message. Binding to a null statement only returns an error code, so callers can
    // bind without checking first.
    Query(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    // Finalizing a null statement does nothing, so a failed prepare needs no special case.
    ~Query() { sqlite3_finalize(statement_); }
    // A copy would finalize the same statement twice.
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Binds `bytes` as a BLOB, so that comparisons go byte for byte.
    void bindBytes(int index, const std::string& bytes) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so `bytes` need not outlive this call.
        // Parameter indexes count from 1, while the column indexes below count from 0.
        sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
    void bindInteger(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }

    // Calls `row(*this)` for every row; false, with `error` set, when the query fails.
    bool each(const std::function<void(Query&)>& row, std::string& error) {
        if (statement_ == nullptr) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement_)) == SQLITE_ROW) {
            row(*this);
        }
        // The loop also ends on an error, after some rows may already have been delivered. What
        // the callback has filled by then is partial, so callers must go by the return value.
        if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }

    // A NULL reads as 0 here; where the difference matters, ask isNull() or select an IS NULL
    // column.
    int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string bytes(int column) const {
        // The BLOB accessor leaves TEXT as it is stored: its bytes, NULs included.
        const void* data = sqlite3_column_blob(statement_, column);
        // The size is asked for after the blob call, so that it describes the bytes just fetched.
        // A NULL or zero-length value gives a null pointer and becomes an empty string.
        const int size = sqlite3_column_bytes(statement_, column);
        return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// The Figure of `column` over the figures rows of `kind`: the known values read in order, one
// at a time.
bool figureOf(sqlite3* db, const char* column, int kind, const std::vector<int64_t>& bounds,
              Figure& figure, std::string& error) {
    // Column names cannot be bound as parameters, so `column` is pasted into the SQL and must be a
    // fixed name from the code, never outside text.
    const std::string of = std::string(" FROM figures WHERE kind = ") + std::to_string(kind);
    uint64_t rows = 0, known = 0;
    // count(*) counts all rows and count(column) only those that are not NULL. With 10 rows of
    // which 3 are NULL, the builder is told 7 known and 3 unknown.
    if (!Query(db, std::string("SELECT count(*), count(") + column + ")" + of)
             .each(
                 [&](Query& q) {
                     rows = static_cast<uint64_t>(q.integer(0));
                     known = static_cast<uint64_t>(q.integer(1));
                 },
                 error)) {
        return false;
    }
    FigureBuilder builder(known, rows - known, bounds);
    if (!Query(db, std::string("SELECT ") + column + of + " AND " + column +
                       " IS NOT NULL ORDER BY " + column)
             .each([&](Query& q) { builder.add(q.integer(0)); }, error)) {
        return false;
    }
    figure = builder.finish();
    return true;
}

// Counts previews in equal time buckets from the earliest to the latest, keeping the empty ones
// between them.
bool previewsOverTime(sqlite3* db, Summary& summary, std::string& error) {
    bool any = false;
    int64_t first = 0, last = 0;
    if (!Query(db, "SELECT min(received_ms), max(received_ms) FROM figures WHERE kind = 1")
             .each(
                 [&](Query& q) {
                     // An aggregate without GROUP BY gives one row even when nothing matches;
                     // min() is then NULL, which is how "no previews" is told from a time of 0.
                     any = !q.isNull(0);
                     first = q.integer(0);
                     last = q.integer(1);
                 },
                 error)) {
        return false;
    }
    if (!any) {
        return true;
    }
    summary.bucketMs = bucketWidthFor(first, last);
    // Rounds the start down to a multiple of the width. With a width of 60000, first 125000 and
    // last 250000, the origin is 120000 and (250000 - 120000) / 60000 + 1 gives 3 buckets, the
    // last starting at 240000.
    const int64_t origin = first - first % summary.bucketMs;
    summary.previewsOverTime.resize(static_cast<size_t>((last - origin) / summary.bucketMs + 1));
    for (size_t i = 0; i < summary.previewsOverTime.size(); ++i) {
        summary.previewsOverTime[i].startMs = origin + static_cast<int64_t>(i) * summary.bucketMs;
    }
    // The integer division gives the bucket's index. It must use the same origin and width as the
    // sizing above, since the index is used on the vector without a check.
    Query buckets(db,
                  "SELECT (received_ms - ?1) / ?2, count(*), sum(has_picture = 0) FROM figures "
                  "WHERE kind = 1 GROUP BY 1");
    buckets.bindInteger(1, origin);
    buckets.bindInteger(2, summary.bucketMs);
    return buckets.each(
        [&](Query& q) {
            TimeBucket& bucket = summary.previewsOverTime[static_cast<size_t>(q.integer(0))];
            bucket.previews = static_cast<uint64_t>(q.integer(1));
            bucket.withoutPicture = static_cast<uint64_t>(q.integer(2));
        },
        error);
}

// The attempts of a preview are the attempt reports with its non-empty uuid. One failed when
// the preview's via is -1, or when its seq is below that of the preview's first attempt with the
// preview's via (as summarize() tells them).
const char* const kFailedAttempts =
    "WITH p AS (SELECT m.uuid, m.via, (SELECT min(s.seq) FROM figures s WHERE s.kind = 2 AND "
    "s.uuid = m.uuid AND s.via = m.via AND s.seq IS NOT NULL) AS first_played "
    "FROM figures m WHERE m.kind = 1 AND m.uuid <> '' AND m.via IS NOT NULL) "
    "SELECT s.err IS NULL, s.err, s.via_text IS NULL, s.via_text, count(*) "
    "FROM p JOIN figures s ON s.kind = 2 AND s.uuid = p.uuid "
    "WHERE p.via = -1 OR (p.first_played IS NOT NULL AND s.seq IS NOT NULL AND "
    "s.seq < p.first_played) GROUP BY 1, 2, 3, 4";

}  // namespace

bool summarizeStore(ReportStore& store, Summary& summary, std::string& error) {
    summary = Summary();
    return store.read([&summary, &error](sqlite3* db) {
        Summary& s = summary;
        return Query(db,
                     "SELECT table_name, verdict, CASE WHEN verdict IN ('accepted', 'unanswered') "
                     "THEN '' ELSE reason END, count(*) FROM reports GROUP BY 1, 2, 3")
                   .each(
                       [&](Query& q) {
                           countReports(s, q.bytes(0), q.bytes(1), q.bytes(2),
                                        static_cast<uint64_t>(q.integer(3)));
                       },
                       error) &&
               Query(db,
                     "SELECT count(*), total(has_picture = 0), total(uuid IS NULL OR uuid = '') "
                     "FROM figures WHERE kind = 1")
                   .each(
                       [&](Query& q) {
                           // total() gives 0 over no rows where sum() would give NULL.
                           s.previews = static_cast<uint64_t>(q.integer(0));
                           s.previewsWithoutPicture = static_cast<uint64_t>(q.integer(1));
                           s.previewsWithoutUuid = static_cast<uint64_t>(q.integer(2));
                       },
                       error) &&
               Query(db, "SELECT count(*) FROM figures WHERE kind = 2")
                   .each([&](Query& q) { s.attempts = static_cast<uint64_t>(q.integer(0)); },
                         error) &&
               Query(
                   db,
                   "SELECT (SELECT count(*) FROM figures s WHERE s.kind = 2 AND s.uuid = m.uuid), "
                   "count(*) FROM figures m WHERE m.kind = 1 AND m.uuid <> '' GROUP BY 1")
                   .each(
                       [&](Query& q) {
                           // The key is a number of attempts and the value is how many previews
                           // had it: previews with 2, 2 and 0 attempts give 2 under key 2 and 1
                           // under key 0.
                           s.attemptsPerPreview[q.integer(0)] = static_cast<uint64_t>(q.integer(1));
                       },
                       error) &&
               Query(db, kFailedAttempts)
                   .each(
                       [&](Query& q) {
                           // For a preview with via 2 and attempts of seq 1 (via 1) and seq 2 (via
                           // 2), first_played is 2, so only seq 1 counts as failed.
                           const auto n = static_cast<uint64_t>(q.integer(4));
                           s.failedAttempts += n;
                           // The IS NULL columns tell a missing value from an empty one. Adding
                           // rather than assigning matters, because one err comes in several
                           // groups, one for each via_text.
                           s.failedByErr[q.integer(0) != 0 ? "not reported" : q.bytes(1)] += n;
                           s.failedByVia[q.integer(2) != 0 ? "" : q.bytes(3)] += n;
                       },
                       error) &&
               figureOf(db, "first_data_ms", 1, msBounds(), s.firstDataMs, error) &&
               figureOf(db, "first_picture_ms", 1, msBounds(), s.firstPictureMs, error) &&
               figureOf(db, "flow", 2, kiBBounds(), s.flowKiB, error) &&
               figureOf(db, "duration_ms", 2, msBounds(), s.durationMs, error) &&
               previewsOverTime(db, s, error) && [&s] {
                   // Runs last because it needs the preview counts; 3 of 12 without a picture
                   // gives 0.25, and no previews gives 0 instead of a division by zero.
                   s.shareWithoutPicture = s.previews == 0
                                               ? 0.0
                                               : static_cast<double>(s.previewsWithoutPicture) /
                                                     static_cast<double>(s.previews);
                   return true;
               }();
    });
}

bool latestStored(ReportStore& store, const std::string& filter, size_t limit, int64_t beforeId,
                  std::vector<StoredReport>& latest, std::string& error) {
    latest.clear();
    return store.read([&](sqlite3* db) {
        std::string sql =
            "SELECT id, received_ms, table_name, target, state, verdict, reason FROM reports r "
            "WHERE (?1 = 0 OR id < ?1)";
        // EXISTS lists a report once even if several of its fields match. instr() compares bytes
        // only when both sides are BLOBs, hence the CAST here and bindBytes() below.
        if (!filter.empty()) {
            sql +=
                " AND EXISTS (SELECT 1 FROM fields f WHERE f.report_id = r.id AND f.key IN "
                "('sn', 'uuid', 'sdkuuid') AND instr(CAST(f.value AS BLOB), ?2) > 0)";
        }
        // The explicit number keeps the limit at index 3 whether or not ?2 is in the text.
        sql += " ORDER BY id DESC LIMIT ?3";
        Query reports(db, sql);
        reports.bindInteger(1, beforeId);
        if (!filter.empty()) {
            reports.bindBytes(2, filter);
        }
        reports.bindInteger(3, static_cast<int64_t>(limit));
        if (!reports.each(
                [&](Query& q) {
                    StoredReport report;
                    report.id = q.integer(0);
                    report.receivedMs = q.integer(1);
                    report.table = q.bytes(2);
                    report.target = q.bytes(3);
                    report.state = static_cast<int>(q.integer(4));
                    report.verdict = q.bytes(5);
                    report.reason = q.bytes(6);
                    latest.push_back(std::move(report));
                },
                error)) {
            return false;
        }
        // Fields are read only after the report list is complete. If one of these queries fails,
        // `latest` still holds reports lacking fields, so it is usable only when the result is
        // true.
        for (StoredReport& report : latest) {
            Query fields(db, "SELECT key, value FROM fields WHERE report_id = ?1 ORDER BY pos");
            fields.bindInteger(1, report.id);
            if (!fields.each([&](Query& q) { report.fields.emplace_back(q.bytes(0), q.bytes(1)); },
                             error)) {
                return false;
            }
        }
        return true;
    });
}

}  // namespace ombrex::collector
