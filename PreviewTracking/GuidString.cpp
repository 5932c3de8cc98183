#include "PreviewTracking/GuidString.h"

#include <cstdio>

namespace ombrex {

std::string formatGuid(const GUID& guid) {
    char buffer[64] = {};
    std::snprintf(buffer, sizeof(buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), static_cast<unsigned>(guid.Data4[0]),
                  static_cast<unsigned>(guid.Data4[1]), static_cast<unsigned>(guid.Data4[2]),
                  static_cast<unsigned>(guid.Data4[3]), static_cast<unsigned>(guid.Data4[4]),
                  static_cast<unsigned>(guid.Data4[5]), static_cast<unsigned>(guid.Data4[6]),
                  static_cast<unsigned>(guid.Data4[7]));
    return std::string(buffer);
}

std::string createGuidString() {
    GUID guid{};
    if (CoCreateGuid(&guid) != S_OK)
        return std::string();
    return formatGuid(guid);
}

}  // namespace ombrex
