/*
 * Each report is counted twice, once in the sum over all reports and once under its table's name,
 * and format() turns both into text.
 */
#include "tools/collector/ReportTotals.h"

namespace ombrex::collector {
namespace {

void count(ReportCounts& counts, const Report& report) {
    ++counts.received;
    // A drop outranks the state: a dropped report with state 200 counts as unanswered, not
    // accepted, so received stays the sum of the three.
    if (report.dropped) {
        ++counts.unanswered;
    } else if (report.state == 200) {
        ++counts.accepted;
    } else {
        ++counts.rejected;
    }
    if (report.check.passed() && !report.check.knownLayout) {
        ++counts.unknownLayout;
    }
}

std::string describe(const ReportCounts& c) {
    return "received " + std::to_string(c.received) + ", accepted " + std::to_string(c.accepted) +
           ", rejected " + std::to_string(c.rejected) + ", unanswered " +
           std::to_string(c.unanswered) + ", unknown layout " + std::to_string(c.unknownLayout);
}

}  // namespace

void ReportTotals::add(const Report& report) {
    count(all_, report);
    // The first report of a table creates its entry with zero counts.
    count(tables_[report.check.table], report);
}

std::string ReportTotals::format() const {
    std::string text = "totals: " + describe(all_) + "\n";
    for (const auto& [name, counts] : tables_) {
        text += "  table " + (name.empty() ? std::string("(none)") : name) + ": " +
                describe(counts) + "\n";
    }
    return text;
}

}  // namespace ombrex::collector
