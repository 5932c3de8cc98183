#pragma once

#include <string>
#include <vector>

#include "tools/collector/Aggregates.h"

namespace ombrex::collector {

// The body of GET /api/summary: the figures of `summary` and the `latest` reports as one JSON
// object. Texts from reports (tables, reasons, "err" and "via" keys, field values) are written
// as their visibleText, so the JSON is valid UTF-8 whatever the reports held. An absent
// percentile is null. The members, e.g. "/firstDataMs/p50", are the paths that the page's
// data-figure attributes name.
std::string summaryJson(const Summary& summary, const std::vector<const StoredReport*>& latest);

// A date and time in UTC, "2026-12-24 01:23:45.678".
std::string utcTime(int64_t ms);

}  // namespace ombrex::collector
