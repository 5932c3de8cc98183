#pragma once

#include <string>

#include <ombrex/ReportManager/ReportManager.h>

namespace ombrex {
namespace peer {

// An explicit instantiation may name private members, so each one below hands a member pointer
// of CReportManager to the friend function of its tag. The installed header names no peer.
template <class Tag, typename Tag::Type Member>
struct Grant {
    friend typename Tag::Type memberOf(Tag) { return Member; }
};

struct TableName {
    using Type = std::string (CReportManager::*)(DCLogTableType);
};
struct DcLogInfo {
    using Type = bool (CReportManager::*)(const std::string&);
};
struct GetCpuId {
    using Type = void (CReportManager::*)(std::string&);
};
struct ShortExchange {
    using Type = bool (CReportManager::*)(std::string&, const std::string&, HTTPMethod);
};
struct CpuId {
    using Type = std::string CReportManager::*;
};
struct BaseUrl {
    using Type = std::string CReportManager::*;
};
TableName::Type memberOf(TableName);
DcLogInfo::Type memberOf(DcLogInfo);
GetCpuId::Type memberOf(GetCpuId);
ShortExchange::Type memberOf(ShortExchange);
CpuId::Type memberOf(CpuId);
BaseUrl::Type memberOf(BaseUrl);

template struct Grant<TableName, &CReportManager::getDCLogTableName>;
template struct Grant<DcLogInfo, &CReportManager::dcLogInfo>;
template struct Grant<GetCpuId, &CReportManager::getCpuIdPrivate>;
template struct Grant<ShortExchange, &CReportManager::shortExchange>;
template struct Grant<CpuId, &CReportManager::strCpuId>;
template struct Grant<BaseUrl, &CReportManager::strBaseUrl>;

}  // namespace peer

// White-box access to the report manager's private operations and members, for its tests.
struct ReportManagerPeer {
    static CReportManager& manager() { return Base::CSingleton<CReportManager>::Instance(); }

    static std::string tableName(DCLogTableType table) {
        return (manager().*peer::memberOf(peer::TableName{}))(table);
    }
    static bool dcLogInfo(const std::string& url) {
        return (manager().*peer::memberOf(peer::DcLogInfo{}))(url);
    }
    static void getCpuId(std::string& cpuId) {
        (manager().*peer::memberOf(peer::GetCpuId{}))(cpuId);
    }
    static bool shortExchange(std::string& response, const std::string& url, HTTPMethod method) {
        return (manager().*peer::memberOf(peer::ShortExchange{}))(response, url, method);
    }
    static const std::string& cpuId() { return manager().*peer::memberOf(peer::CpuId{}); }
    static const std::string& baseUrl() { return manager().*peer::memberOf(peer::BaseUrl{}); }
};

}  // namespace ombrex
