#include "tools/collector/ReportWriter.h"

#include "tools/collector/ReportFormat.h"

namespace ombrex::collector {

ReportWriter::~ReportWriter() {
    if (jsonLines_ != nullptr) {
        std::fclose(jsonLines_);
    }
}

bool ReportWriter::openJsonLines(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (jsonLines_ != nullptr) {
        std::fclose(jsonLines_);
    }
    jsonLines_ = file;
    return true;
}

void ReportWriter::printTo(std::FILE* stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    readable_ = stream;
}

void ReportWriter::write(const Report& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (jsonLines_ != nullptr) {
        const std::string line = jsonLine(report) + "\n";
        std::fputs(line.c_str(), jsonLines_);
        std::fflush(jsonLines_);
    }
    if (readable_ != nullptr) {
        std::fputs(readableForm(report).c_str(), readable_);
        std::fflush(readable_);
    }
}

}  // namespace ombrex::collector
