#include "platform/win32/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/base/RefusedSetting.h"
#include "platform/base/Utf.h"
#include "platform/win32/RegHive.h"

// An open key: the hive as it was read when the key was opened, and the key's full path.
struct WinRegistryKey {
    std::shared_ptr<const win32::RegHive> hive;
    std::string path;
    bool readable = true;  // false: the export file could not be read
};

namespace {

constexpr char kRootPath[] = "HKEY_LOCAL_MACHINE";
constexpr char kFileVariable[] = "OMBREX_REGISTRY_FILE";

// What a read-only key can grant: KEY_READ (query, enumerate, notify, read control) and the
// 32/64-bit view flags.
constexpr DWORD kReadRights = KEY_QUERY_VALUE | 0x0008 | 0x0010 | 0x00020000 | 0x0100 | 0x0200;

// Largest export file read; a larger one counts as unreadable.
constexpr off_t kMaxFileSize = off_t{16} << 20;

// The whole of the export file, if it is a regular file of at most kMaxFileSize bytes. Opened
// without blocking, so that a FIFO or a device never waits, and checked after opening. Gives
// why the file cannot be read, or empty when `bytes` holds it.
std::string readExportFile(const char* fileName, std::string& bytes) {
    const int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::string("it cannot be opened (") + std::strerror(errno) + ")";
    std::string problem;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = "it is not a regular file";
    } else if (status.st_size > kMaxFileSize) {
        problem = "it is larger than 16 MiB";
    } else {
        // Room for the size found and one byte more, which tells a file that grew meanwhile.
        constexpr size_t kLimit = static_cast<size_t>(kMaxFileSize);
        bytes.resize(static_cast<size_t>(status.st_size) + 1);
        size_t length = 0;
        for (;;) {
            if (length == bytes.size()) {
                if (length > kLimit)
                    break;
                bytes.resize(std::min(2 * length, kLimit + 1));
            }
            const ssize_t count = ::read(fd, &bytes[length], bytes.size() - length);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
            if (count <= 0)
                break;
            length += static_cast<size_t>(count);
        }
        if (problem.empty() && length > kLimit)
            problem = "it is larger than 16 MiB";
        bytes.resize(problem.empty() ? length : 0);
    }
    ::close(fd);
    return problem;
}

// The hive of the export file; null when the variable is unset. `readable` is false when the
// variable names a file that cannot be read (or parsed within the memory there is), which one
// Warn line tells.
std::shared_ptr<const win32::RegHive> loadHive(bool& readable) {
    readable = true;
    const char* fileName = std::getenv(kFileVariable);
    if (fileName == nullptr || *fileName == '\0') {
        Base::details::settingAccepted(kFileVariable);
        return nullptr;
    }
    std::string problem;
    bool outOfMemory = false;
    try {
        std::string bytes;
        problem = readExportFile(fileName, bytes);
        if (problem.empty()) {
            auto hive = std::make_shared<const win32::RegHive>(win32::RegHive::parse(bytes));
            Base::details::settingAccepted(kFileVariable);
            return hive;
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    readable = false;
    Base::details::settingRefused(
        kFileVariable, fileName,
        outOfMemory ? "there is not memory enough to read it" : problem.c_str(),
        "the registry reads as empty, so reports carry an empty \"clnver\"");
    return nullptr;
}

// The hive and path that `key` reads; HKEY_LOCAL_MACHINE reads the file afresh.
WinRegistryKey resolve(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) {
        bool readable = true;
        std::shared_ptr<const win32::RegHive> hive = loadHive(readable);
        return WinRegistryKey{std::move(hive), kRootPath, readable};
    }
    return *key;
}

std::string nameText(LPCWSTR name) {
    return (name == nullptr) ? std::string() : Base::WideToUTF8(Base::WideString(name));
}

}  // namespace

LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, DWORD samDesired, HKEY* result) {
    (void)options;
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (root == nullptr)
        return ERROR_INVALID_HANDLE;
    WinRegistryKey opened = resolve(root);
    const std::string relative = nameText(subKey);
    if (!relative.empty())
        opened.path += "\\" + relative;
    if (!opened.readable)
        return ERROR_CANTREAD;
    if (opened.hive == nullptr || !opened.hive->hasKey(opened.path))
        return ERROR_FILE_NOT_FOUND;
    if ((samDesired & ~kReadRights) != 0)
        return ERROR_ACCESS_DENIED;
    *result = new WinRegistryKey(std::move(opened));
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    const WinRegistryKey source = resolve(key);
    const win32::RegValue* value =
        source.hive ? source.hive->findValue(source.path, nameText(valueName)) : nullptr;
    if (value == nullptr)
        return ERROR_FILE_NOT_FOUND;

    const DWORD size = static_cast<DWORD>(value->data.size());
    if (type != nullptr)
        *type = value->type;
    if (data == nullptr) {
        if (dataSize != nullptr)
            *dataSize = size;
        return ERROR_SUCCESS;
    }
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (size != 0)
        std::memcpy(data, value->data.data(), size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if (key != HKEY_LOCAL_MACHINE)
        delete key;
    return ERROR_SUCCESS;
}
