/*
 * Condenses stored reports into the numbers of a summary: counts, percentiles, histograms, failed
 * attempts and previews over time. summarize works in two passes, first counting every report and
 * grouping attempts by uuid, then joining each master report to its group, so the order in which
 * the two kinds were stored does not matter. FigureBuilder works in one pass without keeping the
 * values, which is why it must be told their number beforehand and be fed in ascending order;
 * figureOf sorts for it. Pointers to reports lead into the caller's vector, which must outlive
 * them unchanged.
 */
#include "tools/collector/Aggregates.h"

#include <algorithm>
#include <unordered_map>

namespace ombrex::collector {

namespace {

// Bounds of the histogram bars: milliseconds until first data or picture and attempt
// durations; KiB per attempt. Values below the first bound get a bar of their own.
const std::vector<int64_t> kMsBounds = {0, 100, 250, 500, 1000, 2000, 5000, 10000};
// Bounds must be ascending, because FigureBuilder::add finds the bar by binary search.
const std::vector<int64_t> kKiBBounds = {0, 1, 64, 256, 1024, 4096, 16384};

// Bucket widths for previews over time: the narrowest that gives at most 60 buckets.
const int64_t kBucketWidths[] = {1000, 10000, 60000, 600000, 3600000, 86400000};

Figure figureOf(std::vector<int64_t> values, uint64_t unset, const std::vector<int64_t>& bounds) {
    std::sort(values.begin(), values.end());
    FigureBuilder builder(values.size(), unset, bounds);
    for (const int64_t v : values) {
        builder.add(v);
    }
    return builder.finish();
}

// An attempt with its numbers already parsed. seq and via are empty when the report has no usable
// integer there, and such attempts are left out of the comparisons that need them.
struct Attempt {
    const StoredReport* report;
    std::optional<int64_t> seq;
    std::optional<int64_t> via;
};

}  // namespace

// Lays out one bar more than there are bounds: eight bounds give nine bars. The first has only an
// upper limit and the last only a lower one. The bounds must not be empty, as front() is read.
FigureBuilder::FigureBuilder(uint64_t known, uint64_t unset, const std::vector<int64_t>& bounds)
    : bounds_(bounds) {
    figure_.known = known;
    figure_.unset = unset;
    HistogramBar below;
    below.high = bounds.front();
    figure_.histogram.push_back(below);
    for (size_t i = 0; i < bounds.size(); ++i) {
        HistogramBar bar;
        bar.low = bounds[i];
        if (i + 1 < bounds.size()) {
            bar.high = bounds[i + 1];
        }
        figure_.histogram.push_back(bar);
    }
}

// Expects exactly as many calls as the known count given to the constructor, in ascending order:
// the first value becomes the minimum, the latest the maximum, and the percentiles are picked by
// position.
void FigureBuilder::add(int64_t v) {
    ++seen_;
    figure_.total += v;
    // A value equal to a bound belongs to the bar that starts there. With the millisecond bounds,
    // 250 finds 500 at index 3, and bar 3 runs from 250 up to but not including 500. A negative
    // value gets index 0.
    const auto upper = std::upper_bound(bounds_.begin(), bounds_.end(), v);
    ++figure_.histogram[static_cast<size_t>(upper - bounds_.begin())].count;
    if (seen_ == 1) {
        figure_.min = v;
    }
    figure_.max = v;
    // Nearest rank: the value at rank ceil(p / 100 * n), from 1.
    for (const auto& [p, at] : {std::pair<int, std::optional<int64_t>*>{50, &figure_.p50},
                                {90, &figure_.p90},
                                {99, &figure_.p99}}) {
        // Adding 99 before the division rounds up in whole numbers. For nine values, p50 is rank
        // (450 + 99) / 100 = 5 and p90 is rank (810 + 99) / 100 = 9.
        const uint64_t rank =
            std::max<uint64_t>(1, (static_cast<uint64_t>(p) * figure_.known + 99) / 100);
        if (seen_ == rank) {
            *at = v;
        }
    }
}

// Call it once, after the last add: dropping the first bar shifts the indexes that add relies on,
// and the figure is moved out of the builder.
Figure FigureBuilder::finish() {
    // The bar below the first bound is shown only when a value falls in it.
    if (figure_.histogram.front().count == 0) {
        figure_.histogram.erase(figure_.histogram.begin());
    }
    return std::move(figure_);
}

const std::vector<int64_t>& msBounds() {
    return kMsBounds;
}

const std::vector<int64_t>& kiBBounds() {
    return kKiBBounds;
}

int64_t bucketWidthFor(int64_t firstMs, int64_t lastMs) {
    for (const int64_t width : kBucketWidths) {
        // Whole widths between the two times are counted: 59,999 ms gives 59 and keeps one-second
        // buckets, while 60,000 ms gives 60 and moves on to ten seconds.
        if ((lastMs - firstMs) / width < 60) {
            return width;
        }
    }
    // Spans of sixty days or more stay with one-day buckets, so their number is then not limited.
    return kBucketWidths[std::size(kBucketWidths) - 1];
}

// Any verdict other than the two named ones counts as rejected, and only then is the reason used.
// n lets a caller add many equal reports at once.
void countReports(Summary& summary, const std::string& table, const std::string& verdict,
                  const std::string& reason, uint64_t n) {
    summary.reports += n;
    TableCounts& counts = summary.tables[table];
    counts.reports += n;
    summary.verdicts[verdict] += n;
    if (verdict == "accepted") {
        counts.accepted += n;
    } else if (verdict == "unanswered") {
        counts.unanswered += n;
    } else {
        counts.rejected += n;
        summary.problems[reason] += n;
    }
}

// The values must be sorted in ascending order and not empty. For ten values and p = 99 the rank
// is (990 + 99) / 100 = 10, the last one; the clamp lifts the rank 0 that p = 0 gives to 1.
int64_t nearestRank(const std::vector<int64_t>& sorted, int p) {
    // rank = ceil(p / 100 * n), from 1
    const size_t n = sorted.size();
    size_t rank = (static_cast<size_t>(p) * n + 99) / 100;
    rank = std::clamp<size_t>(rank, 1, n);
    return sorted[rank - 1];
}

Summary summarize(const std::vector<StoredReport>& reports) {
    Summary summary;
    std::vector<const StoredReport*> masters;
    std::unordered_map<std::string, std::vector<Attempt>> attemptsByUuid;
    std::vector<int64_t> flows, durations;
    uint64_t flowUnset = 0, durationUnset = 0;

    for (const StoredReport& report : reports) {
        countReports(summary, report.table, report.verdict, report.reason, 1);
        if (report.table == kMasterTable) {
            masters.push_back(&report);
        } else if (report.table == kSubTable) {
            ++summary.attempts;
            // An attempt without a uuid cannot be joined to a preview, but it still counts in the
            // attempts and in the flow and duration figures.
            const std::string* uuid = fieldOf(report, "uuid");
            if (uuid != nullptr && !uuid->empty()) {
                attemptsByUuid[*uuid].push_back({&report, integerValue(fieldOf(report, "seq")),
                                                 integerValue(fieldOf(report, "via"))});
            }
            if (const auto flow = integerValue(fieldOf(report, "flow"))) {
                flows.push_back(*flow);
            } else {
                ++flowUnset;
            }
            const auto sbt = timeValue(fieldOf(report, "sbt"));
            const auto sst = timeValue(fieldOf(report, "sst"));
            if (sbt && sst) {
                // If sst lies before sbt the duration is negative and falls in the bar below zero.
                durations.push_back(*sst - *sbt);
            } else {
                ++durationUnset;
            }
        }
    }

    std::vector<int64_t> firstData, firstPicture;
    uint64_t firstDataUnset = 0, firstPictureUnset = 0;
    for (const StoredReport* master : masters) {
        ++summary.previews;
        const auto start = timeValue(fieldOf(*master, "start_t"));
        const auto data = timeValue(fieldOf(*master, "data_t"));
        const auto display = timeValue(fieldOf(*master, "display_t"));
        // This depends on display_t alone, whereas firstPictureUnset below also counts previews
        // whose start time is missing.
        if (!display) {
            ++summary.previewsWithoutPicture;
        }
        if (start && data) {
            firstData.push_back(*data - *start);
        } else {
            ++firstDataUnset;
        }
        if (start && display) {
            firstPicture.push_back(*display - *start);
        } else {
            ++firstPictureUnset;
        }

        const std::string* uuid = fieldOf(*master, "uuid");
        if (uuid == nullptr || uuid->empty()) {
            ++summary.previewsWithoutUuid;
            continue;
        }
        const auto found = attemptsByUuid.find(*uuid);
        const std::vector<Attempt> none;
        const std::vector<Attempt>& attempts = found != attemptsByUuid.end() ? found->second : none;
        // A preview whose uuid matches no attempt is counted under 0 rather than left out.
        ++summary.attemptsPerPreview[static_cast<int64_t>(attempts.size())];

        // Which attempts failed, as far as the preview's "via" tells.
        const auto via = integerValue(fieldOf(*master, "via"));
        if (!via) {
            continue;
        }
        // The earliest attempt with the preview's via is taken as the one that played, and those
        // with a lower seq as failed. If the preview has via 3 and attempts 1, 2 and 3 have via 5,
        // 3 and 3, firstPlayed is 2 and only attempt 1 failed.
        std::optional<int64_t> firstPlayed;
        for (const Attempt& attempt : attempts) {
            if (attempt.via == via && attempt.seq &&
                (!firstPlayed || *attempt.seq < *firstPlayed)) {
                firstPlayed = attempt.seq;
            }
        }
        for (const Attempt& attempt : attempts) {
            // A via of -1 on the preview makes all its attempts failed, even those without a seq.
            // If no attempt matches any other via, firstPlayed stays empty and none is counted.
            const bool failed =
                *via == -1 || (firstPlayed && attempt.seq && *attempt.seq < *firstPlayed);
            if (!failed) {
                continue;
            }
            ++summary.failedAttempts;
            const std::string* err = fieldOf(*attempt.report, "err");
            ++summary.failedByErr[err != nullptr ? *err : "not reported"];
            const std::string* attemptVia = fieldOf(*attempt.report, "via");
            ++summary.failedByVia[attemptVia != nullptr ? *attemptVia : ""];
        }
    }
    summary.shareWithoutPicture = summary.previews == 0
                                      ? 0.0
                                      : static_cast<double>(summary.previewsWithoutPicture) /
                                            static_cast<double>(summary.previews);
    summary.firstDataMs = figureOf(std::move(firstData), firstDataUnset, kMsBounds);
    summary.firstPictureMs = figureOf(std::move(firstPicture), firstPictureUnset, kMsBounds);
    summary.flowKiB = figureOf(std::move(flows), flowUnset, kKiBBounds);
    summary.durationMs = figureOf(std::move(durations), durationUnset, kMsBounds);

    if (!masters.empty()) {
        // Time of receipt places a preview, not its start_t, and the scan finds both ends without
        // relying on the stored order.
        int64_t first = masters.front()->receivedMs, last = first;
        for (const StoredReport* master : masters) {
            first = std::min(first, master->receivedMs);
            last = std::max(last, master->receivedMs);
        }
        summary.bucketMs = bucketWidthFor(first, last);
        // Buckets start at multiples of their width. With one-second buckets, first = 12,345 and
        // last = 14,100 give origin 12,000 and (14,100 - 12,000) / 1000 + 1 = 3 buckets; a bucket
        // without previews keeps its place.
        const int64_t origin = first - first % summary.bucketMs;
        summary.previewsOverTime.resize(
            static_cast<size_t>((last - origin) / summary.bucketMs + 1));
        for (size_t i = 0; i < summary.previewsOverTime.size(); ++i) {
            summary.previewsOverTime[i].startMs =
                origin + static_cast<int64_t>(i) * summary.bucketMs;
        }
        for (const StoredReport* master : masters) {
            TimeBucket& bucket = summary.previewsOverTime[static_cast<size_t>(
                (master->receivedMs - origin) / summary.bucketMs)];
            ++bucket.previews;
            if (!timeValue(fieldOf(*master, "display_t"))) {
                ++bucket.withoutPicture;
            }
        }
    }
    return summary;
}

// Latest means last in the vector: receivedMs is not consulted. The result runs from the newest
// position backwards and stops at the limit.
std::vector<const StoredReport*> latestReports(const std::vector<StoredReport>& reports,
                                               const std::string& filter, size_t limit) {
    std::vector<const StoredReport*> out;
    for (auto it = reports.rbegin(); it != reports.rend() && out.size() < limit; ++it) {
        bool match = filter.empty();
        for (const char* key : {"sn", "uuid", "sdkuuid"}) {
            const std::string* value = fieldOf(*it, key);
            // The filter is a case-sensitive substring, and a match in one of the three fields is
            // enough. With no filter, reports that lack all three fields are returned as well.
            match = match || (value != nullptr && value->find(filter) != std::string::npos);
        }
        if (match) {
            out.push_back(&*it);
        }
    }
    return out;
}

}  // namespace ombrex::collector
