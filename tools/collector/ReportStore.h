#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/collector/Report.h"
#include "tools/collector/StoredReport.h"

struct sqlite3;

namespace ombrex::collector {

// The collector's SQLite store of received reports. Reports handed to add() are queued and
// written by a thread of the store in batches, one transaction each, so that a report costs the
// server thread that received it only a copy. The database file is in WAL mode and its schema
// (tables "reports" and "fields", views "masters" and "subs") is created when missing, so
// reopening a file appends to it. Values are bound with their length: valid UTF-8 is stored as
// TEXT, anything else as a BLOB, and neither is cut at a NUL byte. Thread-safe.
class ReportStore {
  public:
    ReportStore();
    ~ReportStore();  // writes what is queued, then closes
    ReportStore(const ReportStore&) = delete;
    ReportStore& operator=(const ReportStore&) = delete;

    // Opens (creating it when missing) the database `path`; "" opens a temporary file that is
    // deleted when the store closes. False with `error` set when the file
    // cannot be opened or holds no usable schema.
    bool open(const std::string& path, std::string& error);
    // Opens `path` for reading only (--summary): no schema is created and nothing is written.
    bool openReadOnly(const std::string& path, std::string& error);

    // Called on the store's writer thread once the batch of its report is committed (true) or
    // could not be written (false). It must not block.
    using Committed = std::function<void(bool stored)>;
    // Queues `report` for the next batch; waits while 4 096 reports are queued already
    // (back-pressure on the server thread that calls it), unless a write failed. `done`, when
    // given, is told the outcome.
    void add(const Report& report, Committed done = {});
    // How many reports were added since the store was made.
    uint64_t added() const;
    // Waits until every report added so far is committed. False when a write failed (the
    // error is in lastError()).
    bool flush();
    // Waits until the first `count` reports added are committed; false as for flush().
    bool waitCommitted(uint64_t count);
    std::string lastError() const;
    // `handler` is called once, on the store's writer thread, when a batch first fails to be
    // written (a full disk, or another connection holding the file's lock beyond the busy
    // time-out of 5 s). The batch's reports are then not in the file.
    void setFailureHandler(std::function<void()> handler);

    // Every stored report in order of arrival, after a flush (tests and small files only).
    std::vector<StoredReport> reports();

    // The file (the temporary one without a path), once opened.
    const std::string& path() const;
    // Runs `reader` on the store's connection, which nothing else uses meanwhile (a batch
    // waits): for a store opened with openReadOnly(). False when it is not open or `reader`
    // gives false.
    bool read(const std::function<bool(sqlite3*)>& reader);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The SQL that creates the schema and its views; run by open() in one transaction.
const std::string& storeSchemaSql();

}  // namespace ombrex::collector
