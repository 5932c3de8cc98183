#include "platform/win32/NativeSystemInfo.h"

#include <string>

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace ombrex {
namespace test {
namespace {

using GetInfoFunction = void (*)(SYSTEM_INFO*);

TEST(ProcessorArchitecture, MachineNamesMapToArchitectureCodes) {
    const struct {
        const char* machine;
        WORD expected;
    } cases[] = {
        {"x86_64", PROCESSOR_ARCHITECTURE_AMD64},    {"amd64", PROCESSOR_ARCHITECTURE_AMD64},
        {"aarch64", PROCESSOR_ARCHITECTURE_ARM64},   {"arm64", PROCESSOR_ARCHITECTURE_ARM64},
        {"i386", PROCESSOR_ARCHITECTURE_INTEL},      {"i486", PROCESSOR_ARCHITECTURE_INTEL},
        {"i586", PROCESSOR_ARCHITECTURE_INTEL},      {"i686", PROCESSOR_ARCHITECTURE_INTEL},
        {"ia64", PROCESSOR_ARCHITECTURE_IA64},       {"armv7l", PROCESSOR_ARCHITECTURE_ARM},
        {"armv6l", PROCESSOR_ARCHITECTURE_ARM},      {"arm", PROCESSOR_ARCHITECTURE_ARM},
        {"i786", PROCESSOR_ARCHITECTURE_UNKNOWN},    {"i286", PROCESSOR_ARCHITECTURE_UNKNOWN},
        {"i6860", PROCESSOR_ARCHITECTURE_UNKNOWN},   {"X86_64", PROCESSOR_ARCHITECTURE_UNKNOWN},
        {"riscv64", PROCESSOR_ARCHITECTURE_UNKNOWN}, {"ppc64le", PROCESSOR_ARCHITECTURE_UNKNOWN},
        {"s390x", PROCESSOR_ARCHITECTURE_UNKNOWN},   {"", PROCESSOR_ARCHITECTURE_UNKNOWN},
        {nullptr, PROCESSOR_ARCHITECTURE_UNKNOWN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(processorArchitectureFromMachine(c.machine), c.expected)
            << (c.machine ? c.machine : "(null)");
    }
}

TEST(SystemInformation, NativeArchitectureIsTheMachinesAndTheRestIsFilledIn) {
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    SYSTEM_INFO info{};
    info.wProcessorArchitecture = 0x1234;
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, processorArchitectureFromMachine(names.machine))
        << names.machine;
    if (std::string(names.machine) == "x86_64") {
        EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    }
    EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(static_cast<DWORD>(__builtin_popcountll(info.dwActiveProcessorMask)),
              info.dwNumberOfProcessors);
}

TEST(SystemInformation, ProcessArchitectureIsTheOneThisProgramWasBuiltFor) {
    SYSTEM_INFO info{};
    info.wProcessorArchitecture = 0x1234;
    GetSystemInfo(&info);
#if defined(__x86_64__)
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#elif defined(__aarch64__)
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_ARM64);
#elif defined(__i386__)
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
#else
    EXPECT_NE(info.wProcessorArchitecture, 0x1234);
#endif
    EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
}

TEST(ModuleLookup, OnlyKernel32IsKnown) {
    const HMODULE kernel32 = GetModuleHandleW(u"kernel32");
    ASSERT_NE(kernel32, nullptr);
    for (const char16_t* name : {u"KERNEL32", u"Kernel32.dll", u"kernel32.DLL"}) {
        EXPECT_EQ(GetModuleHandleW(name), kernel32);
    }
    for (const char16_t* name :
         {u"user32", u"kernel32.dl", u"kernel", u"kernel32.dll ", u"kernel32.exe", u""}) {
        EXPECT_EQ(GetModuleHandleW(name), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(nullptr), nullptr);
}

TEST(ModuleLookup, Kernel32GivesBothSystemInformationFunctionsByExactName) {
    const HMODULE kernel32 = GetModuleHandleW(u"kernel32");
    ASSERT_NE(kernel32, nullptr);
    const struct {
        const char* name;
        GetInfoFunction direct;
    } known[] = {{"GetNativeSystemInfo", &GetNativeSystemInfo}, {"GetSystemInfo", &GetSystemInfo}};
    for (const auto& k : known) {
        SCOPED_TRACE(k.name);
        const FARPROC found = GetProcAddress(kernel32, k.name);
        ASSERT_NE(found, nullptr);
        SYSTEM_INFO viaLookup{};
        SYSTEM_INFO viaCall{};
        reinterpret_cast<GetInfoFunction>(found)(&viaLookup);
        k.direct(&viaCall);
        EXPECT_EQ(viaLookup.wProcessorArchitecture, viaCall.wProcessorArchitecture);
        EXPECT_EQ(viaLookup.dwNumberOfProcessors, viaCall.dwNumberOfProcessors);
    }
    EXPECT_NE(GetProcAddress(kernel32, "GetNativeSystemInfo"),
              GetProcAddress(kernel32, "GetSystemInfo"));
    for (const char* name :
         {"getnativesysteminfo", "GetNativeSystemInfoW", "GetVersionExW", "CoCreateGuid", ""}) {
        EXPECT_EQ(GetProcAddress(kernel32, name), nullptr) << name;
    }
    EXPECT_EQ(GetProcAddress(kernel32, nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "GetNativeSystemInfo"), nullptr);
}

}  // namespace
}  // namespace test
}  // namespace ombrex
