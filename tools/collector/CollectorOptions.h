#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/collector/Collector.h"

namespace ombrex::collector {

// The command line of ombrex-collector.
struct CollectorOptions {
    std::string host = "127.0.0.1";
    int port = 0;                        // 0: a free port
    std::optional<std::string> out;      // --out FILE: JSON lines appended here
    bool print = false;                  // --print: each report on standard output
    std::optional<std::string> db;       // --db FILE: every report stored in this SQLite file
    std::optional<std::string> summary;  // --summary FILE: print the figures of FILE and exit
    Faults faults;                       // --delay-ms, --status, --body, --close
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name ("--name VALUE" or "--name=VALUE"). False with
// `error` set when an option is unknown, lacks its value or has a value out of range.
bool parseCollectorOptions(const std::vector<std::string>& args, CollectorOptions& options,
                           std::string& error);

// The text of --help.
std::string collectorHelpText();

}  // namespace ombrex::collector
