/*
 * Builds the callback that answers the collector's own pages: each request reads the store afresh,
 * computes the figures and the filtered latest reports, then renders them as JSON or HTML by path.
 */
#include "tools/collector/CollectorPages.h"

#include "tools/collector/Aggregates.h"
#include "tools/collector/StatusPage.h"
#include "tools/collector/SummaryJson.h"

namespace ombrex::collector {

PageServer pagesOver(ReportStore& store, const std::string& source) {
    // `store` is held by reference and `source` by copy, as the callback runs after this function
    // returns.
    return [&store, source](const std::string& path, const Params& query) {
        std::string filter;
        for (const auto& [key, value] : query) {
            if (key == "q") {
                // With "q" given twice, the last one counts.
                filter = value;
            }
        }
        // Figures and latest list share this one vector, so they agree within an answer.
        const std::vector<StoredReport> reports = store.reports();
        const Summary summary = summarize(reports);
        const auto latest = latestReports(reports, filter, kLatestReports);

        PageAnswer answer;
        answer.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
        if (path == "/api/summary") {
            answer.contentType = "application/json";
            answer.body = summaryJson(summary, latest);
        } else {
            answer.contentType = "text/html; charset=utf-8";
            answer.headers.emplace_back("Content-Security-Policy", pageSecurityPolicy());
            answer.body = statusPage(summary, latest, filter, source);
        }
        return answer;
    };
}

}  // namespace ombrex::collector
