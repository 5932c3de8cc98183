#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "tools/collector/Report.h"

namespace ombrex::collector {

// Writes reports as they arrive: as JSON lines appended to a file and/or in readable form to
// a stream, each flushed at once. Thread-safe: one report is written whole before the next.
// A failed write (a full disk, a closed pipe) is kept, never ignored: the owner stops on it.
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

    // False once a write has failed: from then on nothing more is written.
    bool write(const Report& report);
    // What the first failed write was ("cannot write to FILE: REASON"), if one failed.
    std::optional<std::string> failure() const;

  private:
    mutable std::mutex mutex_;
    std::FILE* jsonLines_ = nullptr;
    std::string jsonLinesPath_;
    std::FILE* readable_ = nullptr;
    int error_ = 0;  // errno of the first failed write
    std::string errorTarget_;
};

}  // namespace ombrex::collector
