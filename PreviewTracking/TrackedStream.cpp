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

// The report tables of the holders.
const char* tableName(DCLogTableType table) {
    return table == DCLogVideoPreviewMaster ? "6917_video_preview_master"
                                            : "6917_video_preview_sub";
}

// The lines of a report that the library drops: the Info line, and the Warn line of every
// report that is not accepted, which a host logging at WARN only keeps. Nothing escapes.
void logDropped(DCLogTableType table, const char* why) noexcept {
    try {
        OMBREX_LOG_INFO("report of table %d dropped: %s", static_cast<int>(table), why);
    } catch (...) {
    }
    try {
        OMBREX_LOG_WARN(
            "DCLog report not accepted: table %s, no answer, state 0: dropped: %s, "
            "url: (not known)",
            tableName(table), why);
    } catch (...) {
    }
}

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
        logDropped(table, e.what());
    } catch (...) {
        logDropped(table, "unknown exception");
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
