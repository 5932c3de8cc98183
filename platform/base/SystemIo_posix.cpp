#include "platform/base/SystemIo.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace Base {
namespace details {

bool localTime(std::time_t seconds, std::tm& local) {
    return localtime_r(&seconds, &local) != nullptr;
}

bool isReadableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

// The whole text in one write(2), repeated only for a short write.
void writeStandardError(std::string_view text) {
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

// "0x%lx" of pthread_self(), as log4cxx writes it.
std::string threadName() {
    char name[32] = {'0', 'x'};
    const char* const end =
        std::to_chars(name + 2, name + sizeof name, static_cast<unsigned long>(pthread_self()), 16)
            .ptr;
    return std::string(name, static_cast<size_t>(end - name));
}

}  // namespace details
}  // namespace Base
