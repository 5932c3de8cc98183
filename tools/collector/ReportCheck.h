#pragma once

#include <string>
#include <vector>

#include "tools/collector/QueryParams.h"

namespace ombrex::collector {

// What the collector makes of one report's parameters: its table, the parameters split into
// the host part and the record part, and whether they have the keys the table asks for.
struct ReportCheck {
    std::string table;         // the value of a leading "systemName" ("" when there is none)
    Params host;               // the leading "systemName" and "cpuId" parameters, as far as present
    Params record;             // every parameter after them
    bool knownLayout = false;  // the record's keys were checked against a layout
    std::string problem;       // what is wrong; empty when the report passes
    bool passed() const { return problem.empty(); }
};

// The record keys of `table` in the order a report carries them; null for a table without a
// known layout (an unknown table or one that only the client application reports).
const std::vector<std::string>* recordLayout(const std::string& table);

// True for a table that only the client application reports: known, but without a layout.
bool isClientOnlyTable(const std::string& table);

// Checks the decoded parameters of a report, in order: "systemName" first, naming a known
// table, then "cpuId", then exactly the keys of the table's layout in their order (a table
// without a layout accepts any record). The first fault found becomes the problem, e.g.
// "unknown table 'x'" or "expected key 'cn' at position 7, got 'sn'" (record positions count
// from 1 after the host keys). Pure function, thread-safe; the parameters handed over by
// value end up in the result, so a caller that has no further use for them moves them in.
ReportCheck checkReport(Params params);

}  // namespace ombrex::collector
