#pragma once

#include <string>

#include "tools/collector/Collector.h"
#include "tools/collector/ReportStore.h"

namespace ombrex::collector {

// How many reports the page and /api/summary list under "latest".
constexpr size_t kLatestReports = 50;

// The page server over `store` (which must outlive it): "/" the HTML page, "/api/summary" the
// JSON figures, both over every report in the store; "q" filters the latest reports. The page
// carries pageSecurityPolicy(); both answers forbid caching and content sniffing. `source`
// names where the reports come from, for the page.
PageServer pagesOver(ReportStore& store, const std::string& source);

}  // namespace ombrex::collector
