#include <cstring>

#include <ombrex/ReportManager/ReportManager.h>
#include "platform/base/Log.h"
#include "platform/hdsig/HardwareSignature.h"

namespace ombrex {

void CReportManager::getCpuIdPrivate(std::string& cpuId) {
    char buffer[64];
    std::memset(buffer, 0, sizeof buffer);
    HD_GetMACAddr(buffer);
    if (buffer[0] == '\0')
        HD_GetComputerName(buffer);
    buffer[sizeof buffer - 1] = '\0';  // whatever the library wrote, the text ends in the buffer
    OMBREX_LOG_INFO("GetMacId = %s", buffer);
    cpuId = buffer;
}

}  // namespace ombrex
