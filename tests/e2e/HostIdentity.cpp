/*
 * Filters the interfaces sysfs lists down to those fit to identify a host and formats the address
 * of the one with the lowest index; the host name is read only when none is left. Nothing is
 * cached, so a call sees the interfaces as they are then.
 */
#include "tests/e2e/HostIdentity.h"

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ombrex::e2e {
namespace {

// Gives an empty string for a file that cannot be read, which candidates() takes as a reason to
// skip the entry.
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

struct Interface {
    unsigned long index = 0;
    std::string address;  // "aa:bb:..." as sysfs shows it
};

std::vector<Interface> candidates() {
    std::vector<Interface> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
        const std::string index = firstLine(entry.path() / "ifindex");
        const std::string flags = firstLine(entry.path() / "flags");
        const std::string address = firstLine(entry.path() / "address");
        if (index.empty() || flags.empty() || address.empty()) {
            continue;
        }
        // The flags are hexadecimal text: "0x9" parses to 9, and 9 & IFF_LOOPBACK (8) is not zero,
        // so that entry is skipped.
        if ((std::stoul(flags, nullptr, 16) & IFF_LOOPBACK) != 0) {
            continue;
        }
        if (address.find_first_not_of("0:") == std::string::npos) {
            continue;
        }
        found.push_back({std::stoul(index), address});
    }
    return found;
}

}  // namespace

std::string expectedHostIdentifier() {
    const std::vector<Interface> found = candidates();
    if (!found.empty()) {
        const Interface& first = *std::min_element(
            found.begin(), found.end(),
            [](const Interface& a, const Interface& b) { return a.index < b.index; });
        std::string text = first.address;
        for (char& c : text) {
            c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return text;
    }
    // One byte more than gethostname may fill, so the name stays zero-terminated.
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    std::string host(name);
    if (host.size() > 63) {
        host.resize(63);
    }
    return host;
}

}  // namespace ombrex::e2e
