#include "platform/base/SystemIo.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Base {
namespace details {

bool isReadableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

// The whole text in one write(2), repeated only for a short write.
void writeStandardError(const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

std::string threadName() {
    char name[32];
    std::snprintf(name, sizeof name, "0x%lx", static_cast<unsigned long>(pthread_self()));
    return name;
}

}  // namespace details
}  // namespace Base
