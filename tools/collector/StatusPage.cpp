/*
 * Renders the collector's status page as one HTML string from a finished Summary and a list of
 * stored reports. statusPage() joins the sections in page order; each section helper returns its
 * own markup, and charts are inline SVG from barChart(). Figures carry a data-figure attribute
 * with their path in /api/summary, so page and API can be compared value by value. Helpers take
 * plain text and escape it where it enters the markup, so a caller must not escape it first. The
 * stylesheet is inline, and pageSecurityPolicy() allows it by its hash, so both depend on the same
 * kStyle.
 */
#include "tools/collector/StatusPage.h"

#include <cctype>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

#include "tools/collector/SummaryJson.h"
#include "tools/collector/VisibleText.h"

namespace ombrex::collector {

namespace {

// A report's text as page text.
std::string shown(const std::string& bytes) {
    // Escaping comes last, so that markup characters in the output of visibleText() are covered
    // too. The result is markup: passing it to a helper that escapes would escape it twice.
    return htmlEscaped(visibleText(bytes));
}

// One member name of a JSON path ("~" and "/" escaped as in a JSON pointer).
std::string pathPart(const std::string& bytes) {
    std::string out;
    // Each character is replaced once, in a single pass, so a "~1" already in the name cannot be
    // mistaken for a slash: "a/b~1" becomes "a~1b~01". The result is not yet escaped for HTML;
    // figureCell() does that.
    for (const char c : visibleText(bytes)) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

// An absent value shows as "-", which keeps it apart from a measured 0.
std::string number(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

// An element holding one figure of /api/summary.
std::string figureCell(const std::string& tag, const std::string& path, const std::string& text) {
    // `path` and `text` are escaped here, but `tag` goes in as it is, so it must be a plain
    // element name.
    return "<" + tag + " data-figure=\"" + htmlEscaped(path) + "\">" + htmlEscaped(text) + "</" +
           tag + ">";
}

std::string countCell(const std::string& path, uint64_t value) {
    return figureCell("td", path, std::to_string(value));
}

// `share` is a fraction of one: 0.125 gives "12.5 %". snprintf() cuts the text at the buffer's
// size, so a huge value is shortened rather than written past the end.
std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", share * 100.0);
    return text;
}

// `part` is counted within `value`, not on top of it. The chart's scale is taken from the values
// alone, so a part larger than its value would rise above its bar.
struct Bar {
    std::string label;   // plain text (escaped here)
    uint64_t value = 0;  // the bar's height
    uint64_t part = 0;   // the lower part drawn in the second colour
};

// A bar chart as inline SVG, as wide as the window allows: each bar with its count above it
// and its label below, the x axis named with its unit (`xAxis`), the y axis with what is
// counted (`yAxis`, which is also the legend of the bars' colour), and the legend of the lower
// parts' colour when there are any. A count above zero always gets a bar that can be seen.
std::string barChart(const std::vector<Bar>& bars, const std::string& title,
                     const std::string& xAxis, const std::string& yAxis,
                     const std::string& partLegend = "") {
    // These are units of the viewBox, which the stylesheet scales to the window, not pixels. The
    // plot is 230 - 20 - 64 = 146 high with its base line at 166; the 64 below it hold the bar
    // labels, the axis name and two legend rows.
    const int width = 720, height = 230, left = 40, top = 20, bottom = 64;
    const int plotHeight = height - top - bottom;
    // Starting at 1 keeps the divisions by `peak` below defined when all values are zero.
    uint64_t peak = 1;
    for (const Bar& bar : bars) {
        peak = std::max(peak, bar.value);
    }
    // Without bars the division by their number is skipped. Ten bars get (720 - 40 - 10) / 10 = 67
    // units each; the minimum of 4 still leaves a gap beside the narrowest bar, which is 2 wide.
    const int slot =
        bars.empty() ? width : std::max(4, (width - left - 10) / static_cast<int>(bars.size()));
    // Integer division thins the labels so that they do not overlap: up to 23 bars each get one,
    // while 60 bars get one in every five, twelve in all.
    const size_t labelEvery = std::max<size_t>(1, bars.size() / 12);
    std::string svg = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(height) +
                      "\" role=\"img\" aria-label=\"" + htmlEscaped(title) + "\">";
    const std::string base = std::to_string(top + plotHeight);
    svg += "<line x1=\"" + std::to_string(left - 4) + "\" y1=\"" + base + "\" x2=\"" +
           std::to_string(width) + "\" y2=\"" + base + "\" class=\"axis\"/>";
    // The y axis, from 0 to the highest count.
    svg += "<line x1=\"" + std::to_string(left - 4) + "\" y1=\"" + std::to_string(top) +
           "\" x2=\"" + std::to_string(left - 4) + "\" y2=\"" + base + "\" class=\"axis\"/>" +
           "<text x=\"" + std::to_string(left - 8) + "\" y=\"" + std::to_string(top + 4) +
           "\" text-anchor=\"end\">" + std::to_string(peak) + "</text><text x=\"" +
           std::to_string(left - 8) + "\" y=\"" + base + "\" text-anchor=\"end\">0</text>";
    for (size_t i = 0; i < bars.size(); ++i) {
        const Bar& bar = bars[i];
        const int x = left + static_cast<int>(i) * slot;
        // Six units of the slot stay free as a gap: a slot of 67 gives a bar of 61. A single bar,
        // whose slot is 670, is held at 80.
        const int barWidth = std::clamp(slot - 6, 2, 80);
        // The cast to double matters: in integers, value / peak would be 0 for every bar below the
        // peak. With a peak of 1000, a value of 5 gives 0.73, cut to 0 and then raised to 3 so
        // that it can be seen.
        const int h =
            bar.value == 0
                ? 0
                : std::max(3, static_cast<int>(static_cast<double>(bar.value) / peak * plotHeight));
        const int hp =
            bar.part == 0
                ? 0
                : std::max(3, static_cast<int>(static_cast<double>(bar.part) / peak * plotHeight));
        // SVG counts y downwards, so a rectangle is placed by its top edge: the highest bar, 146
        // high, starts at 20, and the smallest, 3 high, at 163.
        const int y = top + plotHeight - h;
        svg += "<rect class=\"bar\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
               "\" width=\"" + std::to_string(barWidth) + "\" height=\"" + std::to_string(h) +
               "\"/>";
        // Drawn after the bar and from the same base line, because SVG paints later shapes over
        // earlier ones. The bar behind keeps its full height, so the two heights do not add up.
        if (hp > 0) {
            svg += "<rect class=\"part\" x=\"" + std::to_string(x) + "\" y=\"" +
                   std::to_string(top + plotHeight - hp) + "\" width=\"" +
                   std::to_string(barWidth) + "\" height=\"" + std::to_string(hp) + "\"/>";
        }
        const std::string middle = std::to_string(x + barWidth / 2);
        if (bar.value > 0) {
            svg += "<text x=\"" + middle + "\" y=\"" + std::to_string(y - 4) +
                   "\" text-anchor=\"middle\">" + std::to_string(bar.value) + "</text>";
        }
        if (i % labelEvery == 0) {
            svg += "<text class=\"label\" x=\"" + middle + "\" y=\"" +
                   std::to_string(top + plotHeight + 16) + "\" text-anchor=\"middle\">" +
                   htmlEscaped(bar.label) + "</text>";
        }
    }
    // The x axis's name, then the legend of the colours.
    svg += "<text class=\"label\" x=\"" + std::to_string(left + (width - left) / 2) + "\" y=\"" +
           std::to_string(top + plotHeight + 32) + "\" text-anchor=\"middle\">" +
           htmlEscaped(xAxis) + "</text>";
    // Both legend rows are placed from the bottom edge: the first square at 200, the second at
    // 216. A taller legend needs a larger `bottom`, or it runs into the axis name at 198.
    const std::string legendY = std::to_string(height - 30);
    const std::string legendText = std::to_string(height - 21);
    svg += "<rect class=\"bar\" x=\"" + std::to_string(left) + "\" y=\"" + legendY +
           "\" width=\"10\" height=\"10\"/><text x=\"" + std::to_string(left + 15) + "\" y=\"" +
           legendText + "\">" + htmlEscaped(yAxis) +
           " (the height of a bar, its count above it)</text>";
    if (!partLegend.empty()) {
        svg += "<rect class=\"part\" x=\"" + std::to_string(left) + "\" y=\"" +
               std::to_string(height - 14) + "\" width=\"10\" height=\"10\"/><text x=\"" +
               std::to_string(left + 15) + "\" y=\"" + std::to_string(height - 5) + "\">" +
               htmlEscaped(partLegend) + "</text>";
    }
    return svg + "</svg>";
}

// A bar without `low` is open downwards, one without `high` open upwards: "< 100", "100–200", "≥
// 200 ms". At least one bound must be set, since `high` is read unchecked when `low` is absent.
std::string barLabel(const HistogramBar& bar, const std::string& unit) {
    if (!bar.low) {
        return "< " + std::to_string(*bar.high);
    }
    if (!bar.high) {
        return "≥ " + std::to_string(*bar.low) + " " + unit;
    }
    return std::to_string(*bar.low) + "–" + std::to_string(*bar.high);
}

// A figure: its counts and percentiles as a table, its histogram as a chart.
std::string figureSection(const std::string& id, const std::string& heading, const Figure& figure,
                          const std::string& unit, const std::string& countedAs,
                          const std::string& note) {
    // `id` is both the section's element id and the first member of its figures' paths, as in
    // "/firstDataMs/p50", so renaming it also moves the figures. It is written unescaped, like
    // `unit`; callers pass literals.
    const std::string p = "/" + id + "/";
    std::string html = "<section id=\"" + id + "\"><h2>" + htmlEscaped(heading) + "</h2>";
    if (!note.empty()) {
        html += "<p class=\"note\">" + htmlEscaped(note) + "</p>";
    }
    html += "<table class=\"figures\"><tr><th>known</th><th>unset</th><th>p50 (" + unit +
            ")</th><th>p90 (" + unit + ")</th><th>p99 (" + unit + ")</th><th>min (" + unit +
            ")</th><th>max (" + unit + ")</th></tr><tr>" + countCell(p + "known", figure.known) +
            countCell(p + "unset", figure.unset) + figureCell("td", p + "p50", number(figure.p50)) +
            figureCell("td", p + "p90", number(figure.p90)) +
            figureCell("td", p + "p99", number(figure.p99)) +
            figureCell("td", p + "min", number(figure.min)) +
            figureCell("td", p + "max", number(figure.max)) + "</tr></table>";
    std::vector<Bar> bars;
    // A part of 0 draws no second colour, and barChart() is called without a legend for it.
    for (const HistogramBar& bar : figure.histogram) {
        bars.push_back({barLabel(bar, unit), bar.count, 0});
    }
    return html + barChart(bars, heading, heading + " (" + unit + ")", countedAs) + "</section>";
}

// A two-column table of counts by text, each count a figure under `path`.
std::string countsTable(const std::string& path, const std::string& keyHeading,
                        const std::map<std::string, uint64_t>& counts) {
    std::string html = "<table><tr><th>" + htmlEscaped(keyHeading) + "</th><th>count</th></tr>";
    // Each key is used in two forms: shown() makes the cell's markup, pathPart() the member name
    // in the figure's path. Rows come in the map's key order.
    for (const auto& [text, count] : counts) {
        html += "<tr><td>" + shown(text) + "</td>" + countCell(path + "/" + pathPart(text), count) +
                "</tr>";
    }
    // An empty map gives a row saying "none", so the reader sees that nothing was counted rather
    // than a bare heading.
    if (counts.empty()) {
        html += "<tr><td colspan=\"2\" class=\"none\">none</td></tr>";
    }
    return html + "</table>";
}

std::string reportsSection(const Summary& summary) {
    std::string html =
        "<section id=\"reports\"><h2>Reports</h2><table><tr><th>table</th>"
        "<th>reports</th><th>accepted</th><th>rejected</th><th>unanswered</th></tr>";
    for (const auto& [name, counts] : summary.tables) {
        // The name stays one path member even if it holds a slash: a table "a/b" has its counts
        // under "/tables/a~1b/".
        const std::string p = "/tables/" + pathPart(name) + "/";
        html += "<tr><td>" + shown(name) + "</td>" + countCell(p + "reports", counts.reports) +
                countCell(p + "accepted", counts.accepted) +
                countCell(p + "rejected", counts.rejected) +
                countCell(p + "unanswered", counts.unanswered) + "</tr>";
    }
    html += "</table><h3>By verdict</h3>" + countsTable("/verdicts", "verdict", summary.verdicts);
    html += "<h3>Why reports were rejected</h3>" +
            countsTable("/problems", "problem", summary.problems);
    return html + "</section>";
}

std::string overTimeSection(const Summary& summary) {
    std::string html = "<section id=\"previewsOverTime\"><h2>Previews over time</h2>";
    html += "<p>Preview reports received per " +
            figureCell("span", "/previewsOverTime/bucketMs", std::to_string(summary.bucketMs)) +
            " ms";
    // front() and back() are undefined on an empty list, hence the check. A bucket is known by its
    // start, so the range ends one bucket length after the last start: with buckets of 60000 ms, a
    // last start of 12:02:00 gives an end of 12:03:00.
    if (!summary.previewsOverTime.empty()) {
        html += ", from " + htmlEscaped(utcTime(summary.previewsOverTime.front().startMs)) +
                " to " +
                htmlEscaped(utcTime(summary.previewsOverTime.back().startMs + summary.bucketMs)) +
                " (UTC)";
    }
    html += ".</p>";
    std::vector<Bar> bars;
    // The label is the eight characters of time from position 11 of utcTime()'s text, so it
    // depends on that layout; substr() throws if the text is shorter than 11 characters.
    for (const TimeBucket& bucket : summary.previewsOverTime) {
        bars.push_back(
            {utcTime(bucket.startMs).substr(11, 8), bucket.previews, bucket.withoutPicture});
    }
    // The bar labels hold a time without a date, so the axis name adds the date of the first
    // bucket, the first ten characters of its UTC time.
    const std::string day =
        summary.previewsOverTime.empty()
            ? std::string()
            : " of " + utcTime(summary.previewsOverTime.front().startMs).substr(0, 10);
    return html +
           barChart(bars, "Previews over time", "start of each bucket, time (UTC)" + day,
                    "previews", "of them, previews that never showed a picture") +
           "</section>";
}

std::string previewsSection(const Summary& summary) {
    std::string html = "<section id=\"previews\"><h2>Previews</h2><p>";
    // The share is written out by hand because figureCell() has no way to add the data-format
    // attribute. That attribute marks the text as a rounded percentage, while the path names the
    // share itself.
    html +=
        figureCell("span", "/previews/count", std::to_string(summary.previews)) + " previews; " +
        figureCell("span", "/previews/withoutPicture",
                   std::to_string(summary.previewsWithoutPicture)) +
        " never showed a picture (<span data-figure=\"/previews/shareWithoutPicture\" "
        "data-format=\"percent\">" +
        htmlEscaped(percent(summary.shareWithoutPicture)) + "</span>); " +
        figureCell("span", "/previews/withoutUuid", std::to_string(summary.previewsWithoutUuid)) +
        " without a uuid (their attempts cannot be matched).</p>";
    // One loop fills both the chart's bars and the table's rows; the rows wait in their own string
    // because the chart comes first on the page.
    std::string rows;
    std::vector<Bar> bars;
    for (const auto& [attempts, count] : summary.attemptsPerPreview) {
        bars.push_back({std::to_string(attempts), count, 0});
        rows += "<tr><td>" + std::to_string(attempts) + "</td>" +
                countCell("/attemptsPerPreview/" + std::to_string(attempts), count) + "</tr>";
    }
    html += "<h3>Attempts per preview</h3>" +
            barChart(bars, "Attempts per preview", "attempts (stream attempt reports) of a preview",
                     "previews") +
            "<table><tr><th>attempts</th><th>previews</th></tr>" + rows + "</table>";
    return html + "</section>";
}

// What the via codes mean, as the library's reports use them.
std::string viaLegend() {
    return "<p class=\"note\">via: how an attempt reached its stream, as the client reports it "
           "(for a preview, the via of the attempt that showed it; -1 when none did). The "
           "numbers are the client's own codes: see the client's documentation for each.</p>";
}

std::string attemptsSection(const Summary& summary) {
    std::string html = "<section id=\"attempts\"><h2>Failed attempts</h2><p>";
    html += figureCell("span", "/attempts/failed", std::to_string(summary.failedAttempts)) +
            " of " + figureCell("span", "/attempts/count", std::to_string(summary.attempts)) +
            " attempts failed, as far as the previews' reports show: every attempt of a preview "
            "whose via is -1, and every attempt before the preview's first one with the "
            "preview's via.</p>";
    std::vector<Bar> bars;
    for (const auto& [via, count] : summary.failedByVia) {
        // Only visibleText() here: barChart() escapes its labels, so shown() would have them
        // escaped twice.
        bars.push_back({"via " + visibleText(via), count, 0});
    }
    // By what the attempts' reports carry: their via always; their err only where one came
    // (the library's attempt reports have none), so that table is shown only then.
    const bool errCarried =
        std::any_of(summary.failedByErr.begin(), summary.failedByErr.end(),
                    [](const auto& entry) { return entry.first != "not reported"; });
    html += "<div class=\"pair\"><div><h3>By via</h3>" +
            countsTable("/attempts/failedByVia", "via", summary.failedByVia) + "</div>";
    if (errCarried) {
        html += "<div><h3>By err</h3>" +
                countsTable("/attempts/failedByErr", "err", summary.failedByErr) + "</div>";
    }
    // Closes the "pair" element opened above, whether it holds one table or two.
    html += "</div>" + viaLegend() +
            barChart(bars, "Failed attempts by via", "via of the attempt", "failed attempts");
    return html + "</section>";
}

// `text` percent-encoded for a query value: letters, digits and "-._~" stay as they are.
std::string queryValue(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The unsigned byte is needed twice: std::isalnum() is undefined for negative values other
        // than EOF, and a negative char would give a negative index into kHex. Encoding goes byte
        // by byte, so a space becomes "%20" and a two-byte UTF-8 character becomes two escapes,
        // such as "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string latestSection(const std::vector<const StoredReport*>& latest, const std::string& filter,
                          int64_t olderThan) {
    // The filter is put back into the input so that it stays visible. The form sends only `q`, so
    // a new search drops any `before` and starts again without that limit.
    std::string html =
        "<section id=\"latest\"><h2>Latest reports</h2>"
        "<form method=\"get\" action=\"/\"><label>serial, uuid or sdkuuid contains "
        "<input type=\"text\" name=\"q\" value=\"" +
        shown(filter) +
        "\"></label> <button type=\"submit\">Filter</button> <a href=\"/\">all</a></form>"
        "<table class=\"latest\"><tr><th>id</th><th>received (UTC)</th><th>table</th>"
        "<th>verdict</th><th>fields</th></tr>";
    // Rows keep the order of `latest`. Its pointers are followed without a null check and are not
    // kept after the call.
    for (const StoredReport* report : latest) {
        html += "<tr><td>" + std::to_string(report->id) + "</td><td>" +
                htmlEscaped(utcTime(report->receivedMs)) + "</td><td>" + shown(report->table) +
                "</td><td>" + shown(report->verdict);
        if (!report->reason.empty()) {
            html += "<br><span class=\"reason\">" + shown(report->reason) + "</span>";
        }
        html += "</td><td class=\"fields\">";
        for (const auto& [key, value] : report->fields) {
            html += "<span class=\"field\"><b>" + shown(key) + "</b>=<span class=\"value\">" +
                    shown(value) + "</span></span> ";
        }
        html += "</td></tr>";
    }
    // The span of 5 matches the five headings above and has to change with them.
    if (latest.empty()) {
        html += "<tr><td colspan=\"5\" class=\"none\">no report</td></tr>";
    }
    html += "</table>";
    // Zero or less means there is no older page to link to. The filter is encoded twice for two
    // readers: queryValue() for the URL, then htmlEscaped() for the attribute. With 120 and "a b"
    // the link is "/?before=120&q=a%20b", whose "&" is escaped in the markup. The filter's own
    // bytes are used, not its visible form, so that the next page searches for the same text.
    if (olderThan > 0) {
        std::string href = "/?before=" + std::to_string(olderThan);
        if (!filter.empty()) {
            href += "&q=" + queryValue(filter);
        }
        html += "<p><a class=\"older\" href=\"" + htmlEscaped(href) + "\">older reports</a></p>";
    }
    return html + "</section>";
}

// The policy admits this one style element by hash and no style attributes, so looks have to be
// set here through classes. barChart() relies on the classes "chart", "bar", "part" and "axis" for
// its size and colours.
const char* const kStyle =
    "body{font-family:sans-serif;margin:1em;color:#222;max-width:1100px}"
    "h1{font-size:1.5em}h2{border-bottom:1px solid #ccc;margin-top:1.6em}"
    "table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ddd;padding:2px 8px;"
    "text-align:right}th{background:#f3f3f3}td:first-child,th:first-child{text-align:left}"
    ".chart{width:100%;max-width:1100px;height:auto;display:block}"
    ".chart text{font-size:11px;fill:#333}.chart .bar{fill:#4a7fb5}.chart .part{fill:#d9822b}"
    ".chart .axis{stroke:#999}.note,.none{color:#666}.pair{display:flex;gap:3em}"
    ".latest td,.latest th{text-align:left;vertical-align:top;font-size:.85em}"
    ".latest{width:100%}.field{display:inline-block;max-width:100%;white-space:nowrap;"
    "margin-right:.6em}.value{font-family:monospace;white-space:pre-wrap;overflow-wrap:anywhere}"
    ".reason{color:#a00}.pair{flex-wrap:wrap}";

// The CSP source of `text`: 'sha256-BASE64' of its bytes.
std::string hashSource(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // Base64 turns every 3 bytes into 4 characters, rounded up: 32 digest bytes give 4 * 11 = 44,
    // plus one for the NUL that EVP_EncodeBlock() appends. The returned length leaves the NUL out.
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), length) + "'";
}

}  // namespace

const std::string& pageSecurityPolicy() {
    // Built on the first call, which C++ makes thread-safe for a local static, and valid until the
    // program ends. Since the hash is computed from kStyle, editing the style needs no change
    // here. A script or an image added to the page would be blocked until this policy allows it;
    // 'self' is what lets the filter form submit.
    static const std::string policy = "default-src 'none'; style-src " + hashSource(kStyle) +
                                      "; img-src 'none'; form-action 'self'; base-uri 'none'; "
                                      "frame-ancestors 'none'";
    return policy;
}

std::string statusPage(const Summary& summary, const std::vector<const StoredReport*>& latest,
                       const std::string& filter, const std::string& source, int64_t olderThan) {
    std::string html =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>ombrex collector</title><style>";
    // Inserted without escaping or added white space: browsers do not decode entities inside a
    // style element, and they hash the exact bytes between its tags. A single extra character
    // would make them refuse the style.
    html += kStyle;
    html += "</style></head><body><h1>ombrex collector</h1><p>" +
            figureCell("span", "/reports", std::to_string(summary.reports)) + " reports from " +
            shown(source) +
            ". Times are milliseconds; flow is in KiB. Reload the page for new reports.</p>";
    html += reportsSection(summary);
    html += overTimeSection(summary);
    html += previewsSection(summary);
    html +=
        figureSection("firstDataMs", "Time to first data", summary.firstDataMs, "ms", "previews",
                      "data_t - start_t of each preview; unset when either is empty or -1.");
    html += figureSection("firstPictureMs", "Time to first picture", summary.firstPictureMs, "ms",
                          "previews",
                          "display_t - start_t of each preview; unset when either is empty or -1.");
    html += attemptsSection(summary);
    html += figureSection("flowKiB", "Flow per attempt", summary.flowKiB, "KiB", "attempts",
                          "flow of each attempt report, in KiB.");
    // The figures' paths follow the id, so they start with "/attemptDurationMs/" although the
    // Summary field is called durationMs.
    html += figureSection("attemptDurationMs", "Attempt duration", summary.durationMs, "ms",
                          "attempts", "sst - sbt of each attempt.");
    // `filter` and `olderThan` reach this section alone; the figures above show `summary` just as
    // it was passed in.
    html += latestSection(latest, filter, olderThan);
    return html + "</body></html>";
}

}  // namespace ombrex::collector
