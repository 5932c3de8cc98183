#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/collector/ReportValues.h"
#include "tools/collector/StoredReport.h"

namespace ombrex::collector {

// One bar of a histogram: values v with low <= v < high (high absent: no upper bound; low
// absent: below the first bound).
struct HistogramBar {
    std::optional<int64_t> low;
    std::optional<int64_t> high;
    uint64_t count = 0;
};

// The known values of one figure over the reports, with the count of reports where it was
// unset (an unset or non-numeric field).
struct Figure {
    uint64_t known = 0;
    uint64_t unset = 0;
    // Nearest-rank percentiles of the known values (the smallest value with at least p % of the
    // values at or below it); absent without known values.
    std::optional<int64_t> p50, p90, p99;
    std::optional<int64_t> min, max;
    int64_t total = 0;  // sum of the known values
    std::vector<HistogramBar> histogram;
};

struct TableCounts {
    uint64_t reports = 0;
    uint64_t accepted = 0;
    uint64_t rejected = 0;
    uint64_t unanswered = 0;
};

// Previews whose report arrived in [startMs, startMs + width).
struct TimeBucket {
    int64_t startMs = 0;
    uint64_t previews = 0;
    uint64_t withoutPicture = 0;
};

// What the page, /api/summary and --summary show. Preview figures come from the reports of the
// two preview tables, whatever their verdict (a rejected report is still what the client sent);
// an attempt belongs to the preview whose report has the same non-empty "uuid".
struct Summary {
    uint64_t reports = 0;
    std::map<std::string, TableCounts> tables;  // by "systemName" ("" without one)
    std::map<std::string, uint64_t> verdicts;   // "accepted", "rejected", "unanswered"
    std::map<std::string, uint64_t> problems;   // by reason, for the rejected reports

    int64_t bucketMs = 0;  // width of the buckets of previewsOverTime
    std::vector<TimeBucket> previewsOverTime;

    uint64_t previews = 0;                // preview reports
    uint64_t previewsWithoutPicture = 0;  // of them, with "display_t" unset
    double shareWithoutPicture = 0;       // previewsWithoutPicture / previews; 0 without any
    Figure firstDataMs;                   // "data_t" - "start_t"
    Figure firstPictureMs;                // "display_t" - "start_t"

    // Previews by their count of attempt reports; previews with an empty "uuid" cannot be
    // matched and are counted apart.
    std::map<int64_t, uint64_t> attemptsPerPreview;
    uint64_t previewsWithoutUuid = 0;

    uint64_t attempts = 0;  // attempt reports
    // Attempts that the reports show as failed: every attempt of a preview whose "via" is -1
    // (none had "err" 0), and every attempt whose "seq" is below that of the preview's first
    // attempt with the preview's "via" (the first with "err" 0 cannot come earlier). A lower
    // bound: the library's attempt reports carry no "err".
    uint64_t failedAttempts = 0;
    std::map<std::string, uint64_t> failedByErr;  // the attempt's "err" text, or "not reported"
    std::map<std::string, uint64_t> failedByVia;  // the attempt's "via" text
    Figure flowKiB;                               // "flow" of the attempts (KiB)
    Figure durationMs;                            // "sst" - "sbt" of the attempts
};

// The percentile `p` (1 to 100) of `sorted` by nearest rank.
int64_t nearestRank(const std::vector<int64_t>& sorted, int p);

// Counts `n` reports of `table` with `verdict` (and `reason`, for a rejected one) in `summary`.
void countReports(Summary& summary, const std::string& table, const std::string& verdict,
                  const std::string& reason, uint64_t n);

// The bounds of the histograms: milliseconds (times to first data and picture, durations) and
// KiB (flow per attempt).
const std::vector<int64_t>& msBounds();
const std::vector<int64_t>& kiBBounds();

// Makes a Figure of `known` values handed to add() in ascending order, and `unset` more.
class FigureBuilder {
  public:
    FigureBuilder(uint64_t known, uint64_t unset, const std::vector<int64_t>& bounds);
    void add(int64_t value);
    Figure finish();

  private:
    Figure figure_;
    const std::vector<int64_t>& bounds_;
    uint64_t seen_ = 0;
};

// The width of the buckets of previews over time for previews received from `firstMs` to
// `lastMs`: the narrowest that gives at most 60 buckets.
int64_t bucketWidthFor(int64_t firstMs, int64_t lastMs);

Summary summarize(const std::vector<StoredReport>& reports);

// The latest `limit` reports (newest first) whose "sn", "uuid" or "sdkuuid" contains `filter`
// (every report when it is empty); compared byte for byte.
std::vector<const StoredReport*> latestReports(const std::vector<StoredReport>& reports,
                                               const std::string& filter, size_t limit);

}  // namespace ombrex::collector
