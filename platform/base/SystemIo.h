#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The operating system's calls that the log facade makes. Thread-safe.
namespace Base {
namespace details {

// True when `path` names a regular file that this process may read.
bool isReadableFile(const std::string& path);

// Writes `text` to standard error at once, bypassing every buffer and library; a write that
// fails is dropped. On Windows a process with no standard error gives it to the debugger output.
void writeStandardError(std::string_view text);

// `seconds` in the local time zone; false when it cannot be converted.
bool localTime(std::time_t seconds, std::tm& local);

// The name log4cxx gives the calling thread (on POSIX its pthread_t in hexadecimal).
std::string threadName();

}  // namespace details
}  // namespace Base
