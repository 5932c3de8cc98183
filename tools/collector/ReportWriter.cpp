/*
 * Sends each report to up to two outputs under one mutex, which also guards switching them. The
 * first failure stores an error number and the output's name, and since nothing resets error_, it
 * stops both outputs. The caller learns of it from write() and gets the text from failure().
 */
#include "tools/collector/ReportWriter.h"

#include <cerrno>
#include <cstring>

#include "tools/collector/ReportFormat.h"

namespace ombrex::collector {

ReportWriter::~ReportWriter() {
    if (jsonLines_ != nullptr) {
        std::fclose(jsonLines_);
    }
}

bool ReportWriter::openJsonLines(const std::string& path) {
    // Opening before the old file is closed keeps the old one in use when this fails.
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (jsonLines_ != nullptr) {
        std::fclose(jsonLines_);
    }
    jsonLines_ = file;
    jsonLinesPath_ = path;
    return true;
}

void ReportWriter::printTo(std::FILE* stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    readable_ = stream;
}

bool ReportWriter::write(const Report& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (jsonLines_ != nullptr && error_ == 0) {
        const std::string line = jsonLine(report) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), jsonLines_) != line.size() ||
            std::fflush(jsonLines_) != 0) {
            // A zero here would read as no failure, so EIO stands in when errno is unset.
            error_ = errno != 0 ? errno : EIO;
            errorTarget_ = jsonLinesPath_;
        }
    }
    // Skipped also when the JSON line of this same report has just failed.
    if (readable_ != nullptr && error_ == 0) {
        const std::string text = readableForm(report);
        if (std::fwrite(text.data(), 1, text.size(), readable_) != text.size() ||
            std::fflush(readable_) != 0) {
            error_ = errno != 0 ? errno : EIO;
            errorTarget_ = "standard output";
        }
    }
    return error_ == 0;
}

std::optional<std::string> ReportWriter::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ == 0) {
        return std::nullopt;
    }
    return "cannot write to " + errorTarget_ + ": " + std::strerror(error_);
}

}  // namespace ombrex::collector
