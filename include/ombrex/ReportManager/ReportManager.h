#pragma once

#include <memory>
#include <string>
#include <vector>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Foundation/Singleton.h>
#include <ombrex/Records/IChart.h>
#include <ombrex/ReportManager/DCLogTableType.h>
#include <ombrex/ReportManager/HTTPMethod.h>

namespace ombrex {

/// Delivers statistics reports: one address per report, the service's base address,
/// "/statistics.do?", the host record's parameters, then "&" and each record's parameters, sent
/// synchronously through the communication layer. The verdict is logged, never returned; nothing
/// is queued or retried. Reached through CSingleton<CReportManager>::Instance().
///
/// Thread-safety: reportDCLog may run on many threads at once. initManager is not synchronised:
/// call it before any report can be sent and do not change the address while reports run.
class OMBREX_API CReportManager : public Base::CSingleton<CReportManager> {
  public:
    ~CReportManager();

    /// Sets the service's base address (used exactly as given), replacing any earlier one.
    void initManager(const std::string& baseUrl);
    /// Does nothing.
    void releaseManager();
    /// Builds the report address for `records` (in order) and the table, logs it and sends it.
    /// Null entries are skipped.
    void reportDCLog(const std::vector<std::shared_ptr<protocol::IChart>>& records,
                     DCLogTableType table);

  private:
    friend class Base::CSingleton<CReportManager>;
    CReportManager();

    /// The table's name, or the empty text for values outside 0 to 4.
    std::string getDCLogTableName(DCLogTableType table);
    /// Sends one address and logs its verdict line; true when the service's reply state is 200.
    /// Any other outcome adds one Warn line naming the table, the answer and the reason.
    bool dcLogInfo(const std::string& url);
    /// The host identifier: the MAC address text, else the computer name (at most 63 bytes).
    void getCpuIdPrivate(std::string& cpuId);
    /// One HTTP request through the network utility library's client; true when it took place
    /// with status 200, in which case a response text replaces strResponse.
    bool shortExchange(std::string& strResponse, const std::string& strUrl, HTTPMethod method);

    std::string strCpuId;
    std::string strBaseUrl;
};

}  // namespace ombrex

/// The one instance lives in the shared library; clients never instantiate their own copy.
extern template class Base::CSingleton<ombrex::CReportManager>;
