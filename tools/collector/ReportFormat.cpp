#include "tools/collector/ReportFormat.h"

#include <utf8.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <vector>

namespace ombrex::collector {
namespace {

// A JSON string literal of `text`: '"', '\\' and every control byte escaped (NUL included).
// Well-formed UTF-8 is kept as it is; with `bytewise`, each byte is written as the character of
// the same number (U+0000 to U+00FF), so that its Latin-1 encoding gives the bytes back.
std::string quoted(const std::string& text, bool bytewise) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f || (bytewise && byte >= 0x80)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool isUtf8(const std::string& text) {
    return utf8::is_valid(text.begin(), text.end());
}

// A text that must stay JSON whatever it holds; not UTF-8, it is written byte by byte.
std::string anyText(const std::string& text) {
    return quoted(text, !isUtf8(text));
}

// [["key","value"],...]; a pair whose key or value is not UTF-8 is written byte by byte,
// both texts, and flagged: ["key","value","latin1"].
std::string pairsArray(const Params& params) {
    std::string out = "[";
    for (const auto& [key, value] : params) {
        const bool bytewise = !isUtf8(key) || !isUtf8(value);
        out += out.size() > 1 ? ",[" : "[";
        out += quoted(key, bytewise) + "," + quoted(value, bytewise);
        out += bytewise ? ",\"latin1\"]" : "]";
    }
    return out + "]";
}

// {"key":"value",...} in order, the first parameter of each key; a value that is not UTF-8
// is written byte by byte and its key listed in `bytewiseKeys`.
std::string fieldsObject(const Params& params, std::vector<std::string>& bytewiseKeys) {
    std::string out = "{";
    std::set<std::string> seen;
    for (const auto& [key, value] : params) {
        if (!seen.insert(key).second) {
            continue;
        }
        const bool bytewise = !isUtf8(value);
        if (bytewise) {
            bytewiseKeys.push_back(key);
        }
        out += out.size() > 1 ? "," : "";
        out += anyText(key) + ":" + quoted(value, bytewise);
    }
    return out + "}";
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
    Params all = report.check.host;
    all.insert(all.end(), report.check.record.begin(), report.check.record.end());
    std::vector<std::string> bytewiseKeys;
    const std::string fields = fieldsObject(all, bytewiseKeys);

    std::string line = "{\"time\":" + std::to_string(report.timeMs);
    line += ",\"table\":" + anyText(report.check.table);
    line += ",\"host\":" + pairsArray(report.check.host);
    line += ",\"record\":" + pairsArray(report.check.record);
    line += ",\"fields\":" + fields;
    if (!bytewiseKeys.empty()) {
        line += ",\"latin1\":[";
        for (size_t i = 0; i < bytewiseKeys.size(); ++i) {
            line += (i == 0 ? "" : ",") + anyText(bytewiseKeys[i]);
        }
        line += "]";
    }
    line += ",\"state\":" + std::to_string(report.state);
    if (!report.check.passed()) {
        line += ",\"problem\":" + anyText(report.check.problem);
    }
    if (report.dropped) {
        line += ",\"dropped\":true";
    }
    return line + "}";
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
