#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrex::replay {

// Counts the library's reports and their verdicts from the lines of the log4cxx logger "ombrex"
// (see ReportLines.h), through an appender of its own: every verdict line is a report sent,
// every "not accepted" warning a report that failed, with its reason; the others were accepted.
// Attaching it before the library's first log line keeps the library from adding its console
// output; with `echo` the lines are printed on standard error instead. INFO lines of "ombrex" are
// enabled if the configuration had switched them off. The appender stays attached for the rest of
// the process, so lines written at exit still reach it. Thread-safe: lines may arrive on any thread
// while totals() is read.
class ReportCounter {
  public:
    struct Totals {
        uint64_t sent = 0;  // verdict lines: reports handed to the communication layer
        uint64_t accepted = 0;
        uint64_t failed = 0;
    };

    // Why reports failed, as the library's warning says it, and how many.
    struct Reason {
        std::string why;
        uint64_t count = 0;
    };

    explicit ReportCounter(bool echo);
    ReportCounter(const ReportCounter&) = delete;
    ReportCounter& operator=(const ReportCounter&) = delete;

    // Attaches the appender again if a log configuration loaded since then removed it.
    void ensureAttached();
    Totals totals() const;
    // Every reason seen, the most frequent first (equal counts in the order of their text).
    std::vector<Reason> reasons() const;

  private:
    class Appender;
    std::shared_ptr<Appender> appender_;
};

}  // namespace ombrex::replay
