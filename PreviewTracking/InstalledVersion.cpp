#include "PreviewTracking/InstalledVersion.h"

#include <utility>
#include <vector>

#include "platform/base/Log.h"
#include "platform/base/Utf.h"
#include "platform/win32/NativeSystemInfo.h"
#include "platform/win32/Registry.h"

namespace ombrex {
namespace {

constexpr char kClientProductCode[] = OMBREX_CLIENT_PRODUCT_CODE;
constexpr char kUninstallPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kUninstallPath32[] =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kVersionValue[] = "DisplayVersion";

using GetNativeSystemInfoFunction = void(WINAPI*)(SYSTEM_INFO*);

// The native system information when kernel32 offers it, else the process's own.
SYSTEM_INFO nativeSystemInfo() {
    SYSTEM_INFO info{};
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32");
    const FARPROC function =
        kernel32 != nullptr ? GetProcAddress(kernel32, "GetNativeSystemInfo") : nullptr;
    if (function != nullptr) {
        // Through void(*)(): the one function type that converts to any other without a warning.
        reinterpret_cast<GetNativeSystemInfoFunction>(reinterpret_cast<void (*)()>(function))(
            &info);
    } else {
        GetSystemInfo(&info);
    }
    return info;
}

// The text of a string value, and how opening its key went.
struct RegistryText {
    std::string text;
    LONG opened = ERROR_SUCCESS;
};

RegistryText queryRegistryText(const std::string& keyPath, const std::string& valueName) {
    const Base::WideString wideKeyPath = Base::UTF8ToWide(keyPath);
    const Base::WideString wideValueName = Base::UTF8ToWide(valueName);

    RegistryText result;
    HKEY key = nullptr;
    result.opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKeyPath.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (result.opened != ERROR_SUCCESS)
        return result;

    // Type and size first; a failed query leaves REG_NONE, which gives no text below.
    DWORD type = REG_NONE;
    DWORD size = 0;
    RegQueryValueExW(key, wideValueName.c_str(), nullptr, &type, nullptr, &size);

    if (type == REG_SZ || type == REG_MULTI_SZ) {
        // Zero-filled with room for a terminator (and the half of an odd byte count), so the
        // data reads as a NUL-terminated string even when it holds no NUL of its own.
        std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 2, 0);
        DWORD readSize = size;
        const LONG read = RegQueryValueExW(key, wideValueName.c_str(), nullptr, &type,
                                           reinterpret_cast<LPBYTE>(buffer.data()), &readSize);
        // A multi-string is read and then gives no text.
        if (read == ERROR_SUCCESS && type == REG_SZ) {
            result.text = Base::WideToUTF8(Base::WideString(buffer.data()));
        }
    }

    RegCloseKey(key);
    return result;
}

}  // namespace

std::string detail::uninstallKeyPath(uint16_t processorArchitecture) {
    const bool wow64 = processorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                       processorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
    return std::string(wow64 ? kUninstallPath32 : kUninstallPath) + kClientProductCode;
}

std::string readRegistryString(const std::string& keyPath, const std::string& valueName) {
    return queryRegistryText(keyPath, valueName).text;
}

std::string readInstalledVersion() {
    const std::string keyPath = detail::uninstallKeyPath(nativeSystemInfo().wProcessorArchitecture);
    RegistryText version = queryRegistryText(keyPath, kVersionValue);
    // Reports then carry an empty "clnver": one line says why.
    if (version.opened == ERROR_CANTREAD) {
        OMBREX_LOG_INFO("installed client version unknown: the registry cannot be read");
    } else if (version.opened != ERROR_SUCCESS) {
        OMBREX_LOG_INFO(
            "installed client version unknown: no key HKEY_LOCAL_MACHINE\\%s (error %ld)",
            keyPath.c_str(), static_cast<long>(version.opened));
    } else if (version.text.empty()) {
        OMBREX_LOG_INFO("installed client version unknown: HKEY_LOCAL_MACHINE\\%s has no %s text",
                        keyPath.c_str(), kVersionValue);
    }
    return std::move(version.text);
}

}  // namespace ombrex
