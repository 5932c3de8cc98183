/*
 * Writes the summary and the latest reports as one JSON object by building a cJSON tree and
 * printing it without white space. Small helpers cover the recurring shapes: counts, optional
 * values, texts, maps and whole figures. Adding a node to its parent hands over its ownership, so
 * deleting the root at the end frees the tree. The member names form the paths that the status
 * page writes into its data-figure attributes. utcTime stands apart from the tree and serves the
 * page and the text summary as well.
 */
#include "tools/collector/SummaryJson.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <ctime>

#include "tools/collector/VisibleText.h"

namespace ombrex::collector {
namespace {

// Counts stay far below 2^53: exact as JSON numbers.
void addCount(cJSON* object, const char* name, int64_t value) {
    cJSON_AddNumberToObject(object, name, static_cast<double>(value));
}

// The member is written even without a value, so readers find the same set of names in every
// figure.
void addOptional(cJSON* object, const char* name, const std::optional<int64_t>& value) {
    if (value) {
        addCount(object, name, *value);
    } else {
        cJSON_AddNullToObject(object, name);
    }
}

// cJSON takes NUL-terminated strings, so raw report bytes would end at their first NUL;
// visibleText also turns invalid UTF-8 into something JSON may hold.
void addText(cJSON* object, const char* name, const std::string& bytes) {
    cJSON_AddStringToObject(object, name, visibleText(bytes).c_str());
}

// The caller owns the returned object until it is added to a parent.
cJSON* countsByText(const std::map<std::string, uint64_t>& counts) {
    cJSON* object = cJSON_CreateObject();
    for (const auto& [text, count] : counts) {
        addCount(object, visibleText(text).c_str(), static_cast<int64_t>(count));
    }
    return object;
}

// As with countsByText, the result has no parent yet. A histogram bar that is open on one side has
// null for that bound.
cJSON* figureJson(const Figure& figure) {
    cJSON* object = cJSON_CreateObject();
    addCount(object, "known", static_cast<int64_t>(figure.known));
    addCount(object, "unset", static_cast<int64_t>(figure.unset));
    addOptional(object, "p50", figure.p50);
    addOptional(object, "p90", figure.p90);
    addOptional(object, "p99", figure.p99);
    addOptional(object, "min", figure.min);
    addOptional(object, "max", figure.max);
    addCount(object, "total", figure.total);
    cJSON* bars = cJSON_AddArrayToObject(object, "histogram");
    for (const HistogramBar& bar : figure.histogram) {
        cJSON* item = cJSON_CreateObject();
        addOptional(item, "low", bar.low);
        addOptional(item, "high", bar.high);
        addCount(item, "count", static_cast<int64_t>(bar.count));
        cJSON_AddItemToArray(bars, item);
    }
    return object;
}

}  // namespace

// Expects a time from 1970 on, as the division and the remainder both round toward zero. 1500
// splits into second 1 and 500 ms and gives "1970-01-01 00:00:01.500". The status page cuts the
// time of day out by position, so the layout must stay fixed. gmtime_r fills a local struct, which
// keeps concurrent calls apart.
std::string utcTime(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string summaryJson(const Summary& summary, const std::vector<const StoredReport*>& latest) {
    cJSON* root = cJSON_CreateObject();
    addCount(root, "reports", static_cast<int64_t>(summary.reports));

    cJSON* tables = cJSON_AddObjectToObject(root, "tables");
    for (const auto& [name, counts] : summary.tables) {
        cJSON* table = cJSON_CreateObject();
        addCount(table, "reports", static_cast<int64_t>(counts.reports));
        addCount(table, "accepted", static_cast<int64_t>(counts.accepted));
        addCount(table, "rejected", static_cast<int64_t>(counts.rejected));
        addCount(table, "unanswered", static_cast<int64_t>(counts.unanswered));
        cJSON_AddItemToObject(tables, visibleText(name).c_str(), table);
    }
    // These keys are not escaped for "/" or "~"; that belongs to the paths on the page, not to the
    // member names.
    cJSON_AddItemToObject(root, "verdicts", countsByText(summary.verdicts));
    cJSON_AddItemToObject(root, "problems", countsByText(summary.problems));

    cJSON* previews = cJSON_AddObjectToObject(root, "previews");
    addCount(previews, "count", static_cast<int64_t>(summary.previews));
    addCount(previews, "withoutPicture", static_cast<int64_t>(summary.previewsWithoutPicture));
    // Stays a fraction, 0.25 for a quarter; turning it into per cent is left to the page and the
    // text summary.
    cJSON_AddNumberToObject(previews, "shareWithoutPicture", summary.shareWithoutPicture);
    addCount(previews, "withoutUuid", static_cast<int64_t>(summary.previewsWithoutUuid));

    cJSON* overTime = cJSON_AddObjectToObject(root, "previewsOverTime");
    addCount(overTime, "bucketMs", summary.bucketMs);
    cJSON* buckets = cJSON_AddArrayToObject(overTime, "buckets");
    for (const TimeBucket& bucket : summary.previewsOverTime) {
        cJSON* item = cJSON_CreateObject();
        addCount(item, "startMs", bucket.startMs);
        addCount(item, "previews", static_cast<int64_t>(bucket.previews));
        addCount(item, "withoutPicture", static_cast<int64_t>(bucket.withoutPicture));
        cJSON_AddItemToArray(buckets, item);
    }

    cJSON_AddItemToObject(root, "firstDataMs", figureJson(summary.firstDataMs));
    cJSON_AddItemToObject(root, "firstPictureMs", figureJson(summary.firstPictureMs));

    cJSON* perPreview = cJSON_AddObjectToObject(root, "attemptsPerPreview");
    // JSON member names are strings, so the number of attempts becomes one: 3 attempts are found
    // at "/attemptsPerPreview/3".
    for (const auto& [attempts, count] : summary.attemptsPerPreview) {
        addCount(perPreview, std::to_string(attempts).c_str(), static_cast<int64_t>(count));
    }

    cJSON* attempts = cJSON_AddObjectToObject(root, "attempts");
    addCount(attempts, "count", static_cast<int64_t>(summary.attempts));
    addCount(attempts, "failed", static_cast<int64_t>(summary.failedAttempts));
    cJSON_AddItemToObject(attempts, "failedByErr", countsByText(summary.failedByErr));
    cJSON_AddItemToObject(attempts, "failedByVia", countsByText(summary.failedByVia));
    cJSON_AddItemToObject(root, "flowKiB", figureJson(summary.flowKiB));
    cJSON_AddItemToObject(root, "attemptDurationMs", figureJson(summary.durationMs));

    cJSON* rows = cJSON_AddArrayToObject(root, "latest");
    for (const StoredReport* report : latest) {
        cJSON* row = cJSON_CreateObject();
        addCount(row, "id", report->id);
        addCount(row, "receivedMs", report->receivedMs);
        addText(row, "table", report->table);
        addText(row, "verdict", report->verdict);
        addText(row, "reason", report->reason);
        // Each field is a two-element array of key and value, not a member of an object, so that
        // order and repeated keys survive.
        cJSON* fields = cJSON_AddArrayToObject(row, "fields");
        for (const auto& [key, value] : report->fields) {
            cJSON* pair = cJSON_CreateArray();
            cJSON_AddItemToArray(pair, cJSON_CreateString(visibleText(key).c_str()));
            cJSON_AddItemToArray(pair, cJSON_CreateString(visibleText(value).c_str()));
            cJSON_AddItemToArray(fields, pair);
        }
        cJSON_AddItemToArray(rows, row);
    }

    char* text = cJSON_PrintUnformatted(root);
    // Printing returns null when it fails, for instance for lack of memory; the answer is then an
    // empty object. The text is copied before its buffer, which cJSON allocated, is released.
    std::string out = text != nullptr ? text : "{}";
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

}  // namespace ombrex::collector
