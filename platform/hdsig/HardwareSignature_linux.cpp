/*
 * Fills the caller's buffer with one machine identifier per call: a hardware address taken from
 * the AF_PACKET entries of getifaddrs, or the host name. Both calls return 0 on success and -1 on
 * failure, leaving an empty text then unless the buffer is null.
 */
#include "platform/hdsig/HardwareSignature.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferSize = 64;

// strncpy zero-fills the rest, so even short text needs a buffer of the full 64 bytes.
void copyCut(char* buffer, const char* text) {
    std::strncpy(buffer, text, kBufferSize - 1);
    buffer[kBufferSize - 1] = '\0';
}

}  // namespace

int HD_GetMACAddr(char* buffer) {
    if (!buffer)
        return -1;
    buffer[0] = '\0';
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;

    const sockaddr_ll* best = nullptr;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        if (entry->ifa_flags & IFF_LOOPBACK)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        bool nonZero = false;
        for (unsigned i = 0; i < link->sll_halen && i < sizeof link->sll_addr; ++i) {
            if (link->sll_addr[i] != 0)
                nonZero = true;
        }
        if (!nonZero)
            continue;
        // The lowest index wins whatever the list order: with indexes 3 then 2, the second
        // replaces the first.
        if (!best || link->sll_ifindex < best->sll_ifindex)
            best = link;
    }

    if (best) {
        // Eight bytes need 2 + 7 * 3 = 23 characters, which fit in 25 with the terminator.
        char text[3 * sizeof best->sll_addr + 1] = {};
        size_t used = 0;
        for (unsigned i = 0; i < best->sll_halen && i < sizeof best->sll_addr; ++i) {
            used += static_cast<size_t>(std::snprintf(
                text + used, sizeof text - used, i == 0 ? "%02X" : "-%02X", best->sll_addr[i]));
        }
        copyCut(buffer, text);
    }
    // Freed only now, because `best` points into the list.
    freeifaddrs(list);
    return buffer[0] ? 0 : -1;
}

int HD_GetComputerName(char* buffer) {
    if (!buffer)
        return -1;
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        buffer[0] = '\0';
        return -1;
    }
    copyCut(buffer, name);
    return 0;
}
