#pragma once

#include <string>

// How the benchmarks treat the library's log lines. Must be applied before the library writes
// its first line, since the log facade adds a standard-error appender when it finds none.
namespace ombrex::bench {

enum class LogMode {
    Off,   // the "ombrex" logger at WARN: Info lines are formatted by the facade, then dropped
    Null,  // the "ombrex" logger at INFO into an appender that discards each event
    // log4cxx left as the library finds it in a process that configured nothing: the facade
    // adds its standard-error appender; setLogLines switches the Info lines on and off.
    Library,
};

// "off", "null" or "library"; false for anything else.
bool parseLogMode(const std::string& text, LogMode& mode);
const char* logModeName(LogMode mode);
// Gives the "ombrex" logger one discarding appender (no additivity) and the mode's level.
// (Library: leaves log4cxx alone.)
void configureLogging(LogMode mode);
// The "ombrex" logger at INFO (on) or WARN (off).
void setLogLines(bool on);

// While it lives (when `on`), standard error is the null device: the library's own appender
// then writes its lines there, and the run's own messages stay small.
class DiscardedStandardError {
  public:
    explicit DiscardedStandardError(bool on);
    ~DiscardedStandardError();
    DiscardedStandardError(const DiscardedStandardError&) = delete;
    DiscardedStandardError& operator=(const DiscardedStandardError&) = delete;

  private:
    int saved_ = -1;
};

}  // namespace ombrex::bench
