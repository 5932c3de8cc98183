#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "tools/collector/Report.h"

namespace ombrex::collector {

// Writes reports as they arrive: as JSON lines appended to a file and/or in readable form to
// a stream, each flushed at once. Thread-safe: one report is written whole before the next.
class ReportWriter {
  public:
    ReportWriter() = default;
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // Appends to `path` from now on. False (with errno set) when it cannot be opened.
    bool openJsonLines(const std::string& path);
    // Writes the readable form to `stream` (not owned) from now on.
    void printTo(std::FILE* stream);

    void write(const Report& report);

  private:
    std::mutex mutex_;
    std::FILE* jsonLines_ = nullptr;
    std::FILE* readable_ = nullptr;
};

}  // namespace ombrex::collector
