#pragma once

#include <string>

// How the benchmarks treat the library's log lines. Must be applied before the library writes
// its first line, since the log facade adds a standard-error appender when it finds none.
namespace ombrex::bench {

enum class LogMode {
    Off,   // the "ombrex" logger at WARN: Info lines are formatted by the facade, then dropped
    Null,  // the "ombrex" logger at INFO into an appender that discards each event
};

// "off" or "null"; false for anything else.
bool parseLogMode(const std::string& text, LogMode& mode);
const char* logModeName(LogMode mode);
// Gives the "ombrex" logger one discarding appender (no additivity) and the mode's level.
void configureLogging(LogMode mode);

}  // namespace ombrex::bench
