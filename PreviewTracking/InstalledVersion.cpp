#include "PreviewTracking/InstalledVersion.h"

#include <vector>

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

}  // namespace

std::string uninstallKeyPath(uint16_t processorArchitecture) {
    const bool wow64 = processorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                       processorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
    return std::string(wow64 ? kUninstallPath32 : kUninstallPath) + kClientProductCode;
}

std::string readRegistryString(const std::string& keyPath, const std::string& valueName) {
    const Base::WideString wideKeyPath = Base::UTF8ToWide(keyPath);
    const Base::WideString wideValueName = Base::UTF8ToWide(valueName);

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKeyPath.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::string();
    }

    // Type and size first; a failed query leaves REG_NONE, which gives no text below.
    DWORD type = REG_NONE;
    DWORD size = 0;
    RegQueryValueExW(key, wideValueName.c_str(), nullptr, &type, nullptr, &size);

    std::string text;
    if (type == REG_SZ || type == REG_MULTI_SZ) {
        // Zero-filled with room for a terminator (and the half of an odd byte count), so the
        // data reads as a NUL-terminated string even when it holds no NUL of its own.
        std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 2, 0);
        DWORD readSize = size;
        const LONG read = RegQueryValueExW(key, wideValueName.c_str(), nullptr, &type,
                                           reinterpret_cast<LPBYTE>(buffer.data()), &readSize);
        // A multi-string is read and then gives no text.
        if (read == ERROR_SUCCESS && type == REG_SZ) {
            text = Base::WideToUTF8(Base::WideString(buffer.data()));
        }
    }

    RegCloseKey(key);
    return text;
}

std::string readInstalledVersion() {
    return readRegistryString(uninstallKeyPath(nativeSystemInfo().wProcessorArchitecture),
                              kVersionValue);
}

}  // namespace ombrex
