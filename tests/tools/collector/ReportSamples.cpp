/*
 * Supplies ordered parameter lists that tests copy, alter, and then check directly or turn into
 * query text. Order is part of the data: reports are checked by key position, and withTable relies
 * on systemName coming first.
 */
#include "tests/tools/collector/ReportSamples.h"

namespace ombrex::test {

collector::Params masterReport() {
    return {{"systemName", "6917_video_preview_master"},
            {"cpuId", "1A-4E-2C-1B-72-FE"},
            {"clientType", "82"},
            {"display_t", "1568968215800"},
            {"stop_t", "1568968300000"},
            {"data_t", "1568968215500"},
            {"clnver", "1.0.0.1"},
            {"start_t", "1568968215123"},
            {"cn", "1"},
            {"sn", "ABC123"},
            {"r", "0"},
            {"v1", "3"},
            {"pw", "liveTotal:2, quentaLive:1, cycle:5"},
            {"via", "20"},
            {"uuid", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},
            {"repr", "0"},
            {"playtype", "1"}};
}

// The empty clnver is deliberate input for a report that still passes: keys are checked, and a
// value may be empty.
collector::Params subReport() {
    return {{"systemName", "6917_video_preview_sub"},
            {"cpuId", "1A-4E-2C-1B-72-FE"},
            {"clientType", "82"},
            {"clnver", ""},
            {"uuid", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},
            {"sdkuuid", "sdk-7f3a"},
            {"seq", "0"},
            {"sbt", "1568968215123"},
            {"via", "-1"},
            {"sst", "1568968215500"},
            {"flow", "6656"}};
}

collector::Params withTable(collector::Params params, const std::string& table) {
    // An empty list makes at() throw instead of touching a pair that isn't there.
    params.at(0).second = table;
    return params;
}

std::string queryOf(const collector::Params& params) {
    std::string query;
    for (const auto& [key, value] : params) {
        if (!query.empty()) {
            query += '&';
        }
        query += key + "=" + value;
    }
    std::string encoded;
    // Only blanks are escaped, turning ", " into ",%20". A value with '&', '+' or '%' would not
    // decode back to itself.
    for (const char c : query) {
        encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    return encoded;
}

}  // namespace ombrex::test
