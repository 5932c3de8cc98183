#include "tests/reliability/ReliabilitySupport.h"

#include <malloc.h>

#include <thread>

#if OMBREX_RELIABILITY_SANITIZED && defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define OMBREX_RELIABILITY_SANITIZER_HEAP 1
#endif
#endif

namespace ombrex::reliability {

bool sanitized() {
    return OMBREX_RELIABILITY_SANITIZED != 0;
}

bool threadSanitized() {
    return OMBREX_RELIABILITY_TSAN != 0;
}

int scaled(int full, int reduced) {
    return sanitized() ? reduced : full;
}

size_t heapInUse() {
#if defined(OMBREX_RELIABILITY_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> reportedUrls(const std::vector<test::LogLine>& lines) {
    static const std::string kStart = "DCLog report info: ";
    std::vector<std::string> urls;
    for (const test::LogLine& line : lines) {
        if (line.message.rfind(kStart, 0) == 0) {
            urls.push_back(line.message.substr(kStart.size()));
        }
    }
    return urls;
}

std::vector<std::string> multiLineMessages(const std::vector<test::LogLine>& lines) {
    std::vector<std::string> found;
    for (const test::LogLine& line : lines) {
        if (line.message.find_first_of("\r\n") != std::string::npos) {
            found.push_back(line.message);
        }
    }
    return found;
}

}  // namespace ombrex::reliability
