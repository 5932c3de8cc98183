#pragma once

#include <memory>
#include <string>
#include <vector>

#include <log4cxx/spi/location/locationinfo.h>

namespace ombrex::test {

struct LogLine {
    std::string level;    // "INFO", "WARN" or "ERROR"
    std::string message;  // the message as the logger received it
};

// Records every line sent to the log4cxx logger "ombrex" while it exists: attaches an appender
// on construction (making INFO lines enabled if the configuration had switched them off) and
// detaches it, restoring the level, on destruction. Works whether it is created before or after
// the first log line. Thread-safe: lines may arrive from any thread while others read them.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines recorded so far, oldest first.
    std::vector<LogLine> lines() const;
    // The source location of each recorded line, in the order of lines().
    std::vector<log4cxx::spi::LocationInfo> locations() const;
    // Forgets the lines recorded so far.
    void clear();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ombrex::test
