// The hardware-signature stand-in of this platform against what the system itself says.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/hdsig/HardwareSignature.h"
#if defined(_WIN32)
#include "platform/win32/WinTypes.h"
#endif

namespace {

constexpr size_t kBuffer = 64;
constexpr char kSentinel = 0x5A;

std::string readLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The address of the lowest-index interface that is not loopback and whose address is not all
// zero, as upper-case hex pairs joined by "-"; empty when there is none.
std::string expectedMacFromSysfs() {
    const std::filesystem::path root = "/sys/class/net";
    std::error_code error;
    long bestIndex = LONG_MAX;
    std::string best;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const std::string flags = readLine(entry.path() / "flags");
        if (flags.empty() || (std::stoul(flags, nullptr, 16) & 0x8) != 0)
            continue;  // loopback
        std::string address = readLine(entry.path() / "address");
        if (address.find_first_not_of("0:") == std::string::npos)
            continue;  // none, or zero
        const long index = std::stol(readLine(entry.path() / "ifindex"));
        if (index >= bestIndex)
            continue;
        std::replace(address.begin(), address.end(), ':', '-');
        std::transform(address.begin(), address.end(), address.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        bestIndex = index;
        best = address;
    }
    return best;
}

// Calls `get` on a buffer larger than the 64 bytes the library may write, and checks that the
// bytes after them are untouched and that the text ends inside them.
template <class Get>
std::string callBounded(Get get) {
    char buffer[2 * kBuffer];
    std::memset(buffer, kSentinel, sizeof buffer);
    std::memset(buffer, 0, kBuffer);
    get(buffer);
    for (size_t i = kBuffer; i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], kSentinel) << "byte " << i << " was written";
    }
    const void* nul = std::memchr(buffer, '\0', kBuffer);
    EXPECT_NE(nul, nullptr) << "the text is not terminated within 64 bytes";
    return nul ? std::string(buffer) : std::string();
}

TEST(RealHardwareSignatureTest, MacTextIsTheFirstRealInterfaceInHexPairs) {
    const std::string mac = callBounded([](char* b) { HD_GetMACAddr(b); });
    static const std::regex form("([0-9A-F]{2}(-[0-9A-F]{2})*)?");
    EXPECT_TRUE(std::regex_match(mac, form)) << mac;
    EXPECT_LE(mac.size(), 63u);
    EXPECT_EQ(mac, expectedMacFromSysfs());
}

TEST(RealHardwareSignatureTest, MacTextIsStableAcrossCalls) {
    const std::string first = callBounded([](char* b) { HD_GetMACAddr(b); });
    const std::string second = callBounded([](char* b) { HD_GetMACAddr(b); });
    EXPECT_EQ(first, second);
}

TEST(RealHardwareSignatureTest, ComputerNameIsTheHostName) {
#if defined(_WIN32)
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof host;
    ASSERT_TRUE(GetComputerNameA(host, &size));
#else
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
#endif
    const std::string name = callBounded([](char* b) { HD_GetComputerName(b); });
    EXPECT_EQ(name, std::string(host).substr(0, 63));
    EXPECT_FALSE(name.empty());
}

}  // namespace
