#include "platform/base/SystemIo.h"

#include <cstdio>

#include "platform/base/Utf.h"
#include "platform/win32/WinTypes.h"

namespace Base {
namespace details {

bool localTime(std::time_t seconds, std::tm& local) {
    return localtime_s(&local, &seconds) == 0;
}

bool isReadableFile(const std::string& path) {
    const std::wstring widePath = UTF8ToWide(path);
    const HANDLE file =
        CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                         (GetFileAttributesW(widePath.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(file);
    return regular;
}

// The whole text in one WriteFile, repeated only for a short write. A process without a
// console or redirected standard error has no handle, and the text is dropped.
void writeStandardError(std::string_view text) {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        left -= written;
    }
}

// As log4cxx names it on Windows: the thread's identifier in eight hexadecimal digits.
std::string threadName() {
    char name[32];
    std::snprintf(name, sizeof name, "0x%.8lx", static_cast<unsigned long>(GetCurrentThreadId()));
    return name;
}

}  // namespace details
}  // namespace Base
