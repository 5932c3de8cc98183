#include "platform/win32/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/base/Utf.h"
#include "platform/win32/RegHive.h"

// An open key: the hive as it was read when the key was opened, and the key's full path.
struct WinRegistryKey {
    std::shared_ptr<const win32::RegHive> hive;
    std::string path;
};

namespace {

constexpr char kRootPath[] = "HKEY_LOCAL_MACHINE";
constexpr char kFileVariable[] = "OMBREX_REGISTRY_FILE";

// What a read-only key can grant: KEY_READ (query, enumerate, notify, read control) and the
// 32/64-bit view flags.
constexpr DWORD kReadRights = KEY_QUERY_VALUE | 0x0008 | 0x0010 | 0x00020000 | 0x0100 | 0x0200;

std::shared_ptr<const win32::RegHive> loadHive() {
    const char* fileName = std::getenv(kFileVariable);
    if (fileName == nullptr || *fileName == '\0')
        return nullptr;
    std::FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr)
        return nullptr;
    std::string bytes;
    char chunk[4096];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.append(chunk, count);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return nullptr;
    return std::make_shared<const win32::RegHive>(win32::RegHive::parse(bytes));
}

// The hive and path that `key` reads; HKEY_LOCAL_MACHINE reads the file afresh.
WinRegistryKey resolve(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE)
        return WinRegistryKey{loadHive(), kRootPath};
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
