/*
 * Forwards static calls to the private functions and members of the one CReportManager singleton.
 * Whatever an earlier call left in that manager is therefore still there for the next test in the
 * same process.
 */
#pragma once

#include <string>

#include "ReportManager/ReportManager.h"

namespace ombrex {

// White-box access to the report manager's private operations and members for its tests.
struct ReportManagerPeer {
    static CReportManager& manager() { return Base::CSingleton<CReportManager>::Instance(); }

    static std::string tableName(DCLogTableType table) {
        return manager().getDCLogTableName(table);
    }
    static bool dcLogInfo(const std::string& url) { return manager().dcLogInfo(url); }
    static void getCpuId(std::string& cpuId) { manager().getCpuIdPrivate(cpuId); }
    static bool shortExchange(std::string& response, const std::string& url, HTTPMethod method) {
        return manager().shortExchange(response, url, method);
    }
    // Gives a reference into the singleton, so copy the text to compare it before and after a
    // call.
    static const std::string& cpuId() { return manager().strCpuId; }
    static const std::string& baseUrl() { return manager().strBaseUrl; }
};

}  // namespace ombrex
