#include "platform/hdsig/HardwareSignature.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// iphlpapi.h needs winsock2.h and windows.h before it, which WinTypes.h includes.
#include "platform/win32/WinTypes.h"

#include <iphlpapi.h>

namespace {

constexpr size_t kBufferSize = 64;

void copyCut(char* buffer, const char* text) {
    std::strncpy(buffer, text, kBufferSize - 1);
    buffer[kBufferSize - 1] = '\0';
}

// The adapter's interface index: its IPv4 one, or its IPv6 one when IPv4 is not bound to it.
ULONG interfaceIndex(const IP_ADAPTER_ADDRESSES& adapter) {
    return adapter.IfIndex != 0 ? adapter.IfIndex : adapter.Ipv6IfIndex;
}

bool hasNonZeroAddress(const IP_ADAPTER_ADDRESSES& adapter) {
    for (ULONG i = 0; i < adapter.PhysicalAddressLength && i < MAX_ADAPTER_ADDRESS_LENGTH; ++i) {
        if (adapter.PhysicalAddress[i] != 0)
            return true;
    }
    return false;
}

// The adapter list in malloc'd memory (the caller frees it), or null. The list can grow between
// the size query and the call: a few tries, each with the size the last one asked for.
IP_ADAPTER_ADDRESSES* adapterList() {
    const ULONG flags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                        GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    ULONG size = 16 * 1024;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto* list = static_cast<IP_ADAPTER_ADDRESSES*>(std::malloc(size));
        if (list == nullptr)
            return nullptr;
        const ULONG result = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, list, &size);
        if (result == ERROR_SUCCESS)
            return list;
        std::free(list);
        if (result != ERROR_BUFFER_OVERFLOW)
            return nullptr;
    }
    return nullptr;
}

}  // namespace

// The same rule as on Linux: of the interfaces that are not loopback and have a non-zero
// hardware address, the one with the lowest interface index.
int HD_GetMACAddr(char* buffer) {
    if (!buffer)
        return -1;
    buffer[0] = '\0';
    IP_ADAPTER_ADDRESSES* list = adapterList();
    if (list == nullptr)
        return -1;

    const IP_ADAPTER_ADDRESSES* best = nullptr;
    for (const IP_ADAPTER_ADDRESSES* adapter = list; adapter; adapter = adapter->Next) {
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || !hasNonZeroAddress(*adapter))
            continue;
        if (!best || interfaceIndex(*adapter) < interfaceIndex(*best))
            best = adapter;
    }

    if (best) {
        char text[3 * MAX_ADAPTER_ADDRESS_LENGTH + 1] = {};
        size_t used = 0;
        for (ULONG i = 0; i < best->PhysicalAddressLength && i < MAX_ADAPTER_ADDRESS_LENGTH; ++i) {
            used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used,
                                                      i == 0 ? "%02X" : "-%02X",
                                                      best->PhysicalAddress[i]));
        }
        copyCut(buffer, text);
    }
    std::free(list);
    return buffer[0] ? 0 : -1;
}

// The computer's NetBIOS name, as GetComputerNameA gives it.
int HD_GetComputerName(char* buffer) {
    if (!buffer)
        return -1;
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) {
        buffer[0] = '\0';
        return -1;
    }
    copyCut(buffer, name);
    return 0;
}
