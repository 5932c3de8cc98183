#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombrex::test {

struct ChildResult {
    bool finished = false;  // ended on its own before the time-out (else it was killed)
    bool exited = false;    // ended through exit(); exitCode is then valid
    int exitCode = -1;
    int signal = 0;  // the signal that ended it, if any
    std::string out;
    std::string err;
};

// Names of environment variables to set (a value) or to remove (no value) in the child.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs `program` with `args` and the parent's environment changed by `environment`, collecting
// its standard output and standard error. A child still running after `timeout` is killed.
// Thread-compatible: one call at a time per thread.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const EnvironmentChanges& environment, std::chrono::milliseconds timeout);

// How often `needle` occurs in `text` (non-overlapping).
size_t CountOccurrences(const std::string& text, const std::string& needle);

}  // namespace ombrex::test
