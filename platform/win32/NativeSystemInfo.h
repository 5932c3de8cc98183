#pragma once

#include "platform/win32/WinTypes.h"

#ifndef _WIN32
#include <type_traits>

// System information and the by-name lookup of kernel32's functions. Thread-safe; no state.

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

// Windows' layout, except that the architecture word is a plain member rather than part of a
// union with a DWORD. The address range, processor type, level and revision are left 0.
struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    uintptr_t dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

// The machine's architecture, from the kernel's machine name (uname).
void GetNativeSystemInfo(SYSTEM_INFO* info);
// The architecture this process was built for: as on Windows, a 32-bit process on a 64-bit
// machine sees its own architecture here and the machine's from GetNativeSystemInfo.
void GetSystemInfo(SYSTEM_INFO* info);

// "kernel32", any letter case, with or without ".dll"; any other name (or null) gives null.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The same for a name written as Windows code writes it (L"kernel32"); a name with a character
// outside ASCII names no module. A template, so that a null name still picks the call above.
HMODULE moduleHandleOfWideName(const wchar_t* moduleName);
template <class Char, class = std::enable_if_t<std::is_same<Char, wchar_t>::value>>
HMODULE GetModuleHandleW(const Char* moduleName) {
    return moduleHandleOfWideName(moduleName);
}
// kernel32's "GetNativeSystemInfo" and "GetSystemInfo" (names are case-sensitive); anything else
// gives null.
FARPROC GetProcAddress(HMODULE module, const char* procName);

// The architecture code for a uname machine name: x86_64 and amd64 give AMD64, aarch64 and arm64
// ARM64, i386 to i686 INTEL, ia64 IA64, other names starting with "arm" ARM, anything else
// UNKNOWN.
WORD processorArchitectureFromMachine(const char* machine);

#endif  // !_WIN32: kernel32 on Windows
