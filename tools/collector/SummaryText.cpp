#include "tools/collector/SummaryText.h"

#include <algorithm>
#include <cstdio>

#include <utf8.h>

#include "tools/collector/SummaryJson.h"
#include "tools/collector/VisibleText.h"

namespace ombrex::collector {
namespace {

using Row = std::vector<std::string>;

// Counts code points, so "é" is one column although it takes two bytes. utf8::distance throws on
// invalid UTF-8, so raw report bytes must not get here.
size_t columns(const std::string& text) {
    return utf8::distance(text.begin(), text.end());
}

// The widest a cell is shown: a longer one keeps its first kKeptColumns columns and says how
// long it is, so that one long name does not widen every row of its table.
constexpr size_t kMaxColumns = 48;
constexpr size_t kKeptColumns = 32;

std::string cut(const std::string& text) {
    const size_t length = columns(text);
    if (length <= kMaxColumns) {
        return text;
    }
    auto end = text.begin();
    utf8::advance(end, kKeptColumns, text.end());
    return std::string(text.begin(), end) + "... (" + std::to_string(length) + " characters)";
}

// Columns padded to their widest cell, each cell cut at kMaxColumns; the first column
// left-aligned, the others right.
std::string table(const std::string& title, const Row& header, std::vector<Row> rows) {
    for (Row& row : rows) {
        for (std::string& cell : row) {
            cell = cut(cell);
        }
    }
    std::vector<size_t> widths(header.size(), 0);
    for (const Row* row : {&header}) {
        for (size_t i = 0; i < row->size(); ++i) {
            widths[i] = std::max(widths[i], columns((*row)[i]));
        }
    }
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], columns(row[i]));
        }
    }
    auto line = [&widths](const Row& row) {
        std::string out;
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            const std::string pad(widths[i] - columns(row[i]), ' ');
            if (i > 0) {
                out += "  ";
            }
            out += i == 0 ? row[i] + pad : pad + row[i];
        }
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        return out + "\n";
    };
    std::string out = title + "\n" + line(header);
    for (const Row& row : rows) {
        out += line(row);
    }
    if (rows.empty()) {
        out += "(none)\n";
    }
    return out + "\n";
}

std::string number(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

// The cells must follow the order of the header given for "Times and flow". The figure's total is
// left out here.
Row figureRow(const std::string& name, const Figure& figure) {
    return {name,
            std::to_string(figure.known),
            std::to_string(figure.unset),
            number(figure.p50),
            number(figure.p90),
            number(figure.p99),
            number(figure.min),
            number(figure.max)};
}

std::vector<Row> countRows(const std::map<std::string, uint64_t>& counts) {
    std::vector<Row> rows;
    for (const auto& [text, count] : counts) {
        rows.push_back({visibleText(text), std::to_string(count)});
    }
    return rows;
}

// The ranges include their lower bound and exclude the upper one: "< 100", "100 to <200", ">=
// 5000". A bar needs at least one bound, since the other is read without a test.
std::string histogram(const std::string& title, const Figure& figure) {
    std::vector<Row> rows;
    for (const HistogramBar& bar : figure.histogram) {
        const std::string range =
            !bar.low    ? "< " + std::to_string(*bar.high)
            : !bar.high ? ">= " + std::to_string(*bar.low)
                        : std::to_string(*bar.low) + " to <" + std::to_string(*bar.high);
        rows.push_back({range, std::to_string(bar.count)});
    }
    return table(title, {"range", "count"}, rows);
}

}  // namespace

std::string summaryText(const Summary& summary) {
    std::string out;
    std::vector<Row> tables;
    for (const auto& [name, c] : summary.tables) {
        tables.push_back({visibleText(name), std::to_string(c.reports), std::to_string(c.accepted),
                          std::to_string(c.rejected), std::to_string(c.unanswered)});
    }
    out += table("Reports (" + std::to_string(summary.reports) + ")",
                 {"table", "reports", "accepted", "rejected", "unanswered"}, tables);
    out += table("Rejected, by problem", {"problem", "count"}, countRows(summary.problems));

    char share[32];
    // The share is a fraction: 0.25 is printed as "25.0 %".
    std::snprintf(share, sizeof share, "%.1f %%", summary.shareWithoutPicture * 100.0);
    out +=
        table("Previews", {"figure", "value"},
              {{"previews", std::to_string(summary.previews)},
               {"never showed a picture", std::to_string(summary.previewsWithoutPicture)},
               {"share without a picture", share},
               {"without a uuid", std::to_string(summary.previewsWithoutUuid)},
               {"attempts", std::to_string(summary.attempts)},
               {"failed attempts (as the previews show)", std::to_string(summary.failedAttempts)}});

    out += table("Times and flow", {"figure", "known", "unset", "p50", "p90", "p99", "min", "max"},
                 {figureRow("first data ms", summary.firstDataMs),
                  figureRow("first picture ms", summary.firstPictureMs),
                  figureRow("flow per attempt KiB", summary.flowKiB),
                  figureRow("attempt duration ms", summary.durationMs)});
    // Three figures also get their distribution; the attempt duration has only its row in the
    // table above.
    out += histogram("Time to first data (ms)", summary.firstDataMs);
    out += histogram("Time to first picture (ms)", summary.firstPictureMs);
    out += histogram("Flow per attempt (KiB)", summary.flowKiB);

    std::vector<Row> perPreview;
    for (const auto& [attempts, count] : summary.attemptsPerPreview) {
        perPreview.push_back({std::to_string(attempts), std::to_string(count)});
    }
    out += table("Attempts per preview", {"attempts", "previews"}, perPreview);
    out += table("Failed attempts by err", {"err", "count"}, countRows(summary.failedByErr));
    out += table("Failed attempts by via", {"via", "count"}, countRows(summary.failedByVia));

    std::vector<Row> overTime;
    for (const TimeBucket& bucket : summary.previewsOverTime) {
        // Uses the full date and time, unlike the page's chart labels, so buckets of different
        // days can be told apart.
        overTime.push_back({utcTime(bucket.startMs), std::to_string(bucket.previews),
                            std::to_string(bucket.withoutPicture)});
    }
    out += table("Previews over time (per " + std::to_string(summary.bucketMs) + " ms, UTC)",
                 {"from", "previews", "without picture"}, overTime);
    // table() ends with a line break and a blank line; dropping the last character leaves the text
    // with a single line break. There is always one to drop, because the tables are written even
    // when empty.
    out.pop_back();  // one line break at the end
    return out;
}

}  // namespace ombrex::collector
