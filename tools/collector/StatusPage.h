#pragma once

#include <string>
#include <vector>

#include "tools/collector/Aggregates.h"

namespace ombrex::collector {

// The Content-Security-Policy sent with the page: no script of any origin, no external
// resource, no style but the page's own style element (named by its SHA-256), forms sent only
// to the collector itself.
const std::string& pageSecurityPolicy();

// The HTML page at "/": the figures of `summary` as tables and inline SVG charts, and the
// `latest` reports (those matching `filter`, shown in the filter box). No script, no external
// resource. Every text that comes from a report is its visibleText, HTML-escaped. Each figure
// that /api/summary also gives is in an element whose data-figure attribute holds its JSON
// path (e.g. "/firstDataMs/p50"); data-format="percent" marks a share shown in per cent.
// `source` says where the reports come from ("this run" or the database file). With
// `olderThan` (an id), a link pages back to the reports before it.
std::string statusPage(const Summary& summary, const std::vector<const StoredReport*>& latest,
                       const std::string& filter, const std::string& source, int64_t olderThan = 0);

}  // namespace ombrex::collector
