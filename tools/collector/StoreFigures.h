#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/collector/Aggregates.h"
#include "tools/collector/ReportStore.h"
#include "tools/collector/StoredReport.h"

namespace ombrex::collector {

// The figures of summarize() over every report of `store` (opened with openReadOnly()), by SQL
// over its tables: no report is read into memory, so memory does not grow with the file. False
// with `error` set when a query fails.
bool summarizeStore(ReportStore& store, Summary& summary, std::string& error);

// The latest `limit` reports of `store` (newest first) with an id below `beforeId` (0: any)
// whose "sn", "uuid" or "sdkuuid" contains `filter` byte for byte (every report when it is
// empty), as latestReports() gives them.
bool latestStored(ReportStore& store, const std::string& filter, size_t limit, int64_t beforeId,
                  std::vector<StoredReport>& latest, std::string& error);

}  // namespace ombrex::collector
