/*
 * Answers system-information queries from uname, sysconf and the compiler's target macros, and
 * resolves two of those queries by name. Both information calls reset and fill the structure
 * through one helper and differ in the architecture alone: one asks the kernel at run time, the
 * other is settled at compile time. Lookup by name takes two steps: a module name becomes the
 * address of one static object, and the function lookup accepts that address and no other.
 */
#include "platform/win32/NativeSystemInfo.h"

#include <cstring>
#include <string>

#include <sys/utsname.h>
#include <unistd.h>

#include "platform/base/Utf.h"

// The one module that is known by name.
struct WinModule {
    int unused;
};

namespace {

WinModule kernel32Module{0};

bool isKernel32(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded == "kernel32" || folded == "kernel32.dll";
}

WORD buildArchitecture() {
#if defined(__x86_64__)
    return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
    return PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
    return PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__ia64__)
    return PROCESSOR_ARCHITECTURE_IA64;
#elif defined(__arm__)
    return PROCESSOR_ARCHITECTURE_ARM;
#else
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

WORD machineArchitecture() {
    struct utsname names {};
    if (uname(&names) != 0)
        return PROCESSOR_ARCHITECTURE_UNKNOWN;
    return processorArchitectureFromMachine(names.machine);
}

// Page size, allocation granularity (the page size: mmap's unit) and processors, from sysconf.
void fillCommon(SYSTEM_INFO* info) {
    *info = SYSTEM_INFO{};
    const long pageSize = sysconf(_SC_PAGESIZE);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, hence the sign test before the cast to an unsigned type.
    info->dwPageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
    info->dwAllocationGranularity = info->dwPageSize;
    info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    const DWORD maskBits = sizeof(uintptr_t) * 8;
    // Shifting by the type's full width is undefined, so counts from maskBits up take the all-ones
    // branch. Below that, 4 processors give (1 << 4) - 1 = 0xF.
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= maskBits
                                      ? ~uintptr_t{0}
                                      : (uintptr_t{1} << info->dwNumberOfProcessors) - 1;
}

}  // namespace

WORD processorArchitectureFromMachine(const char* machine) {
    if (machine == nullptr)
        return PROCESSOR_ARCHITECTURE_UNKNOWN;
    const std::string name = machine;
    if (name == "x86_64" || name == "amd64")
        return PROCESSOR_ARCHITECTURE_AMD64;
    if (name == "aarch64" || name == "arm64")
        return PROCESSOR_ARCHITECTURE_ARM64;
    // "i686" passes: four characters, a second one from 3 to 6, then "86". "i786" falls through to
    // UNKNOWN.
    if (name.size() == 4 && name[0] == 'i' && name[1] >= '3' && name[1] <= '6' &&
        name.compare(2, 2, "86") == 0) {
        return PROCESSOR_ARCHITECTURE_INTEL;
    }
    if (name == "ia64")
        return PROCESSOR_ARCHITECTURE_IA64;
    // Must stay after the exact "arm64" test, since this prefix matches that name too; "armv7l" is
    // decided here.
    if (name.compare(0, 3, "arm") == 0)
        return PROCESSOR_ARCHITECTURE_ARM;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
    if (info == nullptr)
        return;
    fillCommon(info);
    info->wProcessorArchitecture = machineArchitecture();
}

void GetSystemInfo(SYSTEM_INFO* info) {
    if (info == nullptr)
        return;
    fillCommon(info);
    info->wProcessorArchitecture = buildArchitecture();
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName == nullptr)
        return nullptr;
    return isKernel32(Base::WideToUTF8(Base::WideString(moduleName))) ? &kernel32Module : nullptr;
}

HMODULE moduleHandleOfWideName(const wchar_t* moduleName) {
    if (moduleName == nullptr)
        return nullptr;
    Base::WideString name;
    for (const wchar_t* c = moduleName; *c != L'\0'; ++c) {
        // Where wchar_t is signed, a negative value becomes a huge unsigned one and is refused as
        // well.
        if (static_cast<unsigned long>(*c) > 0x7F)
            return nullptr;
        name.push_back(static_cast<char16_t>(*c));
    }
    // The copy holds char16_t text, so this picks the plain overload, not the template that leads
    // back here.
    return GetModuleHandleW(name.c_str());
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module != &kernel32Module || procName == nullptr)
        return nullptr;
    if (std::strcmp(procName, "GetNativeSystemInfo") == 0) {
        // The caller must cast the result back to void (*)(SYSTEM_INFO*) before calling it.
        return reinterpret_cast<FARPROC>(&GetNativeSystemInfo);
    }
    if (std::strcmp(procName, "GetSystemInfo") == 0) {
        return reinterpret_cast<FARPROC>(&GetSystemInfo);
    }
    return nullptr;
}
