#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tools/collector/Report.h"

namespace ombrex::collector {

// Counts of reports. accepted and rejected follow the state of the answer; a report whose
// connection was dropped counts as unanswered instead. unknownLayout counts the reports of
// tables without a known layout (accepted without a look at their record).
struct ReportCounts {
    uint64_t received = 0;
    uint64_t accepted = 0;
    uint64_t rejected = 0;
    uint64_t unanswered = 0;
    uint64_t unknownLayout = 0;
};

// Totals over all reports and per table. Not thread-safe: its owner guards it.
class ReportTotals {
  public:
    void add(const Report& report);

    const ReportCounts& all() const { return all_; }
    // By table name ("" for reports without one).
    const std::map<std::string, ReportCounts>& tables() const { return tables_; }

    // "totals: received N, accepted N, rejected N, unanswered N, unknown layout N", then one
    // line "  table NAME: ..." with the same counts per table, in name order.
    std::string format() const;

  private:
    ReportCounts all_;
    std::map<std::string, ReportCounts> tables_;
};

}  // namespace ombrex::collector
