#pragma once

#include <string>
#include <utility>
#include <vector>

// Splits a report address as the communication layer receives it,
// "<base>/statistics.do?systemName=..&cpuId=..&<record parameters>", into its parts so that
// tests can compare single parameters. Pure functions; no state.
namespace ombrex {
namespace test {

using Parameter = std::pair<std::string, std::string>;

struct ReportAddress {
    std::string base;                   // the text before "/statistics.do?"
    std::vector<Parameter> parameters;  // every key=value pair after "?", in order
    bool wellFormed = false;            // the path was found

    // The host record's table name and identifier (the first two parameters).
    std::string systemName() const;
    std::string cpuId() const;
    // The parameters after the host record's two.
    std::vector<Parameter> recordParameters() const;
    // The keys of recordParameters(), in order.
    std::vector<std::string> recordKeys() const;
    // The value of the first record parameter named `key`; `fallback` when there is none.
    std::string value(const std::string& key, const std::string& fallback = "<absent>") const;
};

ReportAddress parseReportAddress(const std::string& address);

// The addresses whose table name is `systemName`, in order.
std::vector<ReportAddress> reportsOfTable(const std::vector<std::string>& addresses,
                                          const std::string& systemName);

}  // namespace test
}  // namespace ombrex
