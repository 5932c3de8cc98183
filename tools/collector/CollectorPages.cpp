#include "tools/collector/CollectorPages.h"

#include "tools/collector/Aggregates.h"
#include "tools/collector/StatusPage.h"
#include "tools/collector/StoreFigures.h"
#include "tools/collector/SummaryJson.h"
#include "tools/collector/VisibleText.h"

namespace ombrex::collector {

PageServer pagesOver(ReportStore& store, const std::string& source) {
    return [&store, source](const std::string& path, const Params& query) {
        std::string filter;
        int64_t before = 0;
        for (const auto& [key, value] : query) {
            if (key == "q") {
                filter = value;
            } else if (key == "before") {
                const std::optional<int64_t> id = integerValue(&value);
                before = id && *id > 0 ? *id : 0;
            }
        }
        PageAnswer answer;
        answer.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
        // Over a connection of the page's own: the store's writer goes on meanwhile.
        ReportStore reader;
        Summary summary;
        std::vector<StoredReport> latest;
        std::string error;
        if (!reader.openReadOnly(store.path(), error) || !summarizeStore(reader, summary, error) ||
            !latestStored(reader, filter, kLatestReports, before, latest, error)) {
            answer.status = 500;
            answer.body = "cannot read the reports: " + visibleText(error) + "\n";
            return answer;
        }
        std::vector<const StoredReport*> shown;
        for (const StoredReport& report : latest) {
            shown.push_back(&report);
        }
        // A full page may have older reports before it.
        const int64_t olderThan = latest.size() == kLatestReports ? latest.back().id : 0;
        if (path == "/api/summary") {
            answer.contentType = "application/json";
            answer.body = summaryJson(summary, shown);
        } else {
            answer.contentType = "text/html; charset=utf-8";
            answer.headers.emplace_back("Content-Security-Policy", pageSecurityPolicy());
            answer.body = statusPage(summary, shown, filter, source, olderThan);
        }
        return answer;
    };
}

}  // namespace ombrex::collector
