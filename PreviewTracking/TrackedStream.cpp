#include <ombrex/PreviewTracking/TrackedStream.h>

#include <cassert>
#include <cstdio>
#include <exception>
#include <vector>

#include <ombrex/ReportManager/ReportManager.h>
#include "PreviewTracking/RegistryLocks.h"
#include "ReportManager/ReportManagerLifetime.h"
#include "platform/base/Log.h"

namespace ombrex {
namespace {

// Reports one record of a holder that is ending. Nothing escapes: a destructor must not throw,
// and a report that cannot be made is dropped like any failed report.
void reportEndingRecord(std::shared_ptr<protocol::IChart> record, DCLogTableType table) noexcept {
    // A report waits for the service: never under a registry lock, which would stop every other
    // operation on the registry meanwhile.
    assert(detail::registryLocksHeld() == 0 && "a report under a registry lock");
    if (detail::reportManagerDestroyed()) {
        // Exit time, after the report manager is gone: the report cannot be made any more.
        std::fprintf(stderr,
                     "ombrex: report of table %d dropped: report manager already destroyed\n",
                     static_cast<int>(table));
        return;
    }
    try {
        std::vector<std::shared_ptr<protocol::IChart>> records{std::move(record)};
        Base::CSingleton<CReportManager>::Instance().reportDCLog(records, table);
    } catch (const std::exception& e) {
        try {
            OMBREX_LOG_INFO("report of table %d dropped: %s", static_cast<int>(table), e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            OMBREX_LOG_INFO("report of table %d dropped: unknown exception",
                            static_cast<int>(table));
        } catch (...) {
        }
    }
}

}  // namespace

struTackStreamMaster::struTackStreamMaster()
    : record(std::make_shared<protocol::VideoPreviewMaster>()) {}

struTackStreamMaster::~struTackStreamMaster() {
    reportEndingRecord(record, DCLogVideoPreviewMaster);
}

struTackStreamSub::struTackStreamSub() : record(std::make_shared<protocol::VideoPreviewSub>()) {}

struTackStreamSub::~struTackStreamSub() {
    reportEndingRecord(record, DCLogVideoPreviewSub);
}

}  // namespace ombrex
