/*
 * Takes report addresses apart and looks up parameters in the result. parseReportAddress cuts an
 * address at the path and fills the parameter list; the accessors then go by position, with the
 * first two entries for the host record and the rest for the other record. reportsOfTable parses a
 * list of addresses and keeps those whose first parameter names the wanted table.
 */
#include "tests/support/ReportAddress.h"

#include <utility>

#include "tests/support/QueryDecoding.h"

namespace ombrex {
namespace test {
namespace {

const char kPath[] = "/statistics.do?";

// A key counts only at its expected position, so a systemName in second place is as absent as a
// missing one. The pointer refers into `parameters` and holds only while that vector is unchanged.
const Parameter* parameterAt(const std::vector<Parameter>& parameters, size_t index,
                             const char* key) {
    if (index >= parameters.size() || parameters[index].first != key)
        return nullptr;
    return &parameters[index];
}

}  // namespace

std::string ReportAddress::systemName() const {
    const Parameter* p = parameterAt(parameters, 0, "systemName");
    return p ? p->second : "<absent>";
}

std::string ReportAddress::cpuId() const {
    const Parameter* p = parameterAt(parameters, 1, "cpuId");
    return p ? p->second : "<absent>";
}

std::vector<Parameter> ReportAddress::recordParameters() const {
    // This also keeps begin() + 2 inside the vector when there are fewer than two parameters.
    if (parameters.size() <= 2)
        return {};
    return std::vector<Parameter>(parameters.begin() + 2, parameters.end());
}

std::vector<std::string> ReportAddress::recordKeys() const {
    std::vector<std::string> keys;
    for (const Parameter& p : recordParameters())
        keys.push_back(p.first);
    return keys;
}

std::string ReportAddress::value(const std::string& key, const std::string& fallback) const {
    for (const Parameter& p : recordParameters()) {
        if (p.first == key)
            return p.second;
    }
    return fallback;
}

ReportAddress parseReportAddress(const std::string& address) {
    ReportAddress parsed;
    const size_t path = address.find(kPath);
    if (path == std::string::npos)
        return parsed;
    parsed.wellFormed = true;
    parsed.base = address.substr(0, path);
    // sizeof counts the closing NUL of kPath, so one is taken off to start right after the "?".
    const std::string query = address.substr(path + sizeof kPath - 1);
    for (RawPair& pair : splitQuery(query)) {
        // A pair without a value is stored with an empty one, so the two cases read the same
        // afterwards.
        parsed.parameters.emplace_back(std::move(pair.name), pair.value.value_or(std::string()));
    }
    return parsed;
}

std::vector<ReportAddress> reportsOfTable(const std::vector<std::string>& addresses,
                                          const std::string& systemName) {
    std::vector<ReportAddress> result;
    for (const std::string& address : addresses) {
        ReportAddress parsed = parseReportAddress(address);
        if (parsed.systemName() == systemName)
            result.push_back(std::move(parsed));
    }
    return result;
}

}  // namespace test
}  // namespace ombrex
