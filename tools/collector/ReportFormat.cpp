#include "tools/collector/ReportFormat.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <ctime>

namespace ombrex::collector {
namespace {

cJSON* pairsArray(const Params& params) {
    cJSON* array = cJSON_CreateArray();
    for (const auto& [key, value] : params) {
        cJSON* pair = cJSON_CreateArray();
        cJSON_AddItemToArray(pair, cJSON_CreateString(key.c_str()));
        cJSON_AddItemToArray(pair, cJSON_CreateString(value.c_str()));
        cJSON_AddItemToArray(array, pair);
    }
    return array;
}

std::string localTime(int64_t timeMs) {
    const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min,
                  parts.tm_sec, static_cast<int>(timeMs % 1000));
    return text;
}

std::string valueText(const std::string& value) {
    return value.find(' ') == std::string::npos ? value : "\"" + value + "\"";
}

}  // namespace

std::string jsonLine(const Report& report) {
    cJSON* root = cJSON_CreateObject();
    // Milliseconds since the epoch stay below 2^53: exact in a JSON number.
    cJSON_AddNumberToObject(root, "time", static_cast<double>(report.timeMs));
    cJSON_AddStringToObject(root, "table", report.check.table.c_str());
    cJSON_AddItemToObject(root, "host", pairsArray(report.check.host));
    cJSON_AddItemToObject(root, "record", pairsArray(report.check.record));
    cJSON_AddNumberToObject(root, "state", report.state);
    if (!report.check.passed()) {
        cJSON_AddStringToObject(root, "problem", report.check.problem.c_str());
    }
    if (report.dropped) {
        cJSON_AddBoolToObject(root, "dropped", true);
    }
    char* text = cJSON_PrintUnformatted(root);
    std::string line = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return line;
}

std::string readableForm(const Report& report) {
    std::string verdict;
    if (report.dropped) {
        verdict = "dropped";
    } else if (report.state == 200) {
        verdict = report.check.knownLayout || !report.check.passed() ? "accepted"
                                                                     : "accepted (unknown layout)";
    } else {
        verdict = "rejected";
    }
    if (!report.check.passed()) {
        verdict += ": " + report.check.problem;
    }
    std::string cpuId = "?";
    for (const auto& [key, value] : report.check.host) {
        if (key == "cpuId") {
            cpuId = value;
        }
    }
    const std::string table = report.check.table.empty() ? "(no table)" : report.check.table;
    std::string text =
        localTime(report.timeMs) + " " + table + " " + verdict + " [cpuId " + cpuId + "]\n ";
    for (const auto& [key, value] : report.check.record) {
        text += " " + key + "=" + valueText(value);
    }
    if (report.check.record.empty()) {
        text += " (no record parameters)";
    }
    return text + "\n";
}

}  // namespace ombrex::collector
