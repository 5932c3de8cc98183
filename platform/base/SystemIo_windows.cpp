#include "platform/base/SystemIo.h"

#include <cstdio>
#include <string>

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

namespace {

// Gives the text to the debugger output, in pieces a debugger shows whole (its buffer holds
// 4 KiB, so at most 2047 UTF-16 units a call).
void writeDebuggerOutput(std::string_view text) {
    constexpr size_t kPiece = 2047;
    const std::wstring wide = UTF8ToWide(std::string(text));
    for (size_t at = 0; at < wide.size(); at += kPiece) {
        OutputDebugStringW(wide.substr(at, kPiece).c_str());
    }
}

}  // namespace

// The whole text in one WriteFile, repeated only for a short write. A process with no standard
// error (a GUI program started without one, as from Explorer) gives it to the debugger output
// instead, where a debugger or a reader such as DebugView shows it.
void writeStandardError(std::string_view text) {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        writeDebuggerOutput(text);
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
