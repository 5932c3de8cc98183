#include <ombrex/PreviewTracking/OmbrexInfoManager.h>

#include <string>
#include <string_view>
#include <vector>

#include <ombrex/ReportManager/ReportManager.h>

#include "PreviewTracking/GuidString.h"
#include "PreviewTracking/InstalledVersion.h"
#include "PreviewTracking/RegistryLocks.h"
#include "PreviewTracking/RegistryMaps.h"
#include "Records/ValueForms.h"
#include "platform/base/Log.h"
#include "platform/netutils/NetUtils.h"

template class Base::CSingleton<ombrex::COmbrexInfoManager>;

namespace ombrex {
namespace {

using detail::ExclusiveLock;
using detail::SharedLock;

// The client type stamped into every record.
constexpr int32_t kClientType = 82;

// The "pw" text, "liveTotal:L, quentaLive:Q, cycle:C", the two counters incremented in 64 bits
// so that one at the top of its range cannot overflow. Written piece by piece into a text sized
// once: a format string's parsing cost more than everything else of the text.
std::string counterMessage(int32_t liveTotal, int32_t quentaLive, int32_t cycle) {
    std::string text;
    text.reserve(sizeof "liveTotal:, quentaLive:, cycle:" +
                 3 * protocol::detail::kMaxDecimalLength);
    const auto put = [&text](std::string_view piece, int64_t value) {
        char digits[protocol::detail::kMaxDecimalLength];
        const char* const end = digits + sizeof digits;
        const char* const first = protocol::detail::writeDecimal(value, digits + sizeof digits);
        text.append(piece.data(), piece.size()).append(first, static_cast<size_t>(end - first));
    };
    put("liveTotal:", int64_t{liveTotal} + 1);
    put(", quentaLive:", int64_t{quentaLive} + 1);
    put(", cycle:", cycle);
    return text;
}

}  // namespace

COmbrexInfoManager::COmbrexInfoManager()
    : clientType(-1),
      clientVersion(),
      masters(std::make_unique<detail::MasterMap>()),
      subs(std::make_unique<detail::SubMap>()),
      reprDevices(std::make_unique<detail::ReprDevices>()),
      callback(nullptr),
      callbackUser(nullptr) {
    // This registry's destructor reports, and so logs, at exit: the report manager and the log
    // facade are obtained first, so that both outlive that destructor (Foundation/
    // KeptUntilUnload.h). The report manager's constructor never asks for the registry, so this
    // cannot wait on the registry's own creation; setting the facade up writes no line.
    Base::CSingleton<CReportManager>::Instance();
    Base::CSingleton<Base::details::CLog>::Instance();
    NET_UTILS_Init();
    clientVersion = readInstalledVersion();
    clientType = kClientType;
}

COmbrexInfoManager::~COmbrexInfoManager() {
    NET_UTILS_Fini();
    // What is still held reports now, in a closing's order: the subs of each key in "seq" order,
    // then the masters.
    for (auto& entry : *subs)
        entry.second.releaseInOrder();
    subs->clear();
    for (auto& entry : *masters)
        entry.second.reset();
    masters->clear();
}

void COmbrexInfoManager::initManager() {}

void COmbrexInfoManager::setCallBack(CounterCallback function, void* user) {
    callback = function;
    callbackUser = user;
}

std::shared_ptr<struTackStreamMaster> COmbrexInfoManager::addMaster(const std::string& key,
                                                                    int32_t playType) {
    ExclusiveLock lock(masterLock);
    // The entry first, empty: once a holder exists, a failure would make it report a preview
    // that never opened. Nobody sees the empty entry while the lock is held.
    const auto slot = masters->tryEmplace(key);
    if (!slot.second)
        return nullptr;
    std::shared_ptr<struTackStreamMaster> holder;
    try {
        std::string version = clientVersion;
        std::string start = protocol::timeStampNow();
        holder = std::make_shared<struTackStreamMaster>();
        protocol::VideoPreviewMaster& record = *holder->record;
        record.clientType = clientType;
        record.clnver = std::move(version);
        record.playtype = playType;
        record.start_t = std::move(start);
    } catch (...) {
        masters->erase(slot.first);
        throw;
    }
    slot.first->second = holder;
    return holder;
}

std::shared_ptr<struTackStreamMaster> COmbrexInfoManager::findMaster(const std::string& key) {
    SharedLock lock(masterLock);
    auto it = masters->find(key);
    return it == masters->end() ? nullptr : it->second;
}

std::shared_ptr<struTackStreamSub> COmbrexInfoManager::addSub(const std::string& key,
                                                              const std::string& sdkIdentifier,
                                                              int32_t streamType,
                                                              int32_t errorCode) {
    ExclusiveLock lock(subLock);
    // Room for the new holder first, so that a failure leaves the list and the previous
    // attempt's "sst" as they were and never makes a half-built holder report.
    const auto entry = subs->tryEmplace(key);
    detail::SubList& list = entry.first->second;
    const size_t seq = list.size();

    std::shared_ptr<struTackStreamSub> holder;
    std::string stopOfPrevious;
    try {
        list.reserveOneMore();
        std::string version = clientVersion;
        std::string uuid;
        if (auto master = findMaster(key))
            uuid = master->record->uuid;
        std::string sdk = sdkIdentifier;
        // One clock reading: the new attempt starts when the previous one stops.
        std::string start = protocol::int64ToDecimal(protocol::nowMilliseconds());
        if (seq > 0)
            stopOfPrevious = start;
        holder = std::make_shared<struTackStreamSub>();
        protocol::VideoPreviewSub& record = *holder->record;
        record.clientType = clientType;
        record.clnver = std::move(version);
        record.uuid = std::move(uuid);
        record.sdkuuid = std::move(sdk);
        record.seq = static_cast<int32_t>(seq);
        record.via = convertTypeToViaType(streamType);
        record.err = errorCode;
        record.sbt = std::move(start);
    } catch (...) {
        if (entry.second)
            subs->erase(entry.first);
        throw;
    }
    // Nothing below can fail.
    if (seq > 0)
        list[seq - 1]->record->sst = std::move(stopOfPrevious);
    list.pushBack(holder);
    return holder;
}

int32_t COmbrexInfoManager::convertTypeToViaType(int32_t streamType) {
    switch (streamType) {
        case 5:
            return 0;
        case 6:
            return 1;
        case 7:
            return 6;
        case 8:
            return 2;
        case 10:
            return 7;
        case 11:
            return 20;
        case 17:
            return 8;
        default:
            return -1;
    }
}

void COmbrexInfoManager::addReprDevice(const std::string& serial, uint32_t channel) {
    ExclusiveLock lock(reprLock);
    reprDevices->add(serial, channel);
}

bool COmbrexInfoManager::existAndDelRepr(const std::string& serial, uint32_t channel) {
    ExclusiveLock lock(reprLock);
    return reprDevices->remove(serial, channel);
}

void COmbrexInfoManager::reportMaster(const std::string& key) {
    // Through Instance() rather than `this`, as the closing and update operations all reach the
    // registry: the singleton's object is the only one there is, so both are the same.
    std::shared_ptr<struTackStreamMaster> master =
        Base::CSingleton<COmbrexInfoManager>::Instance().findMaster(key);
    if (!master)
        return;
    protocol::VideoPreviewMaster& record = *master->record;

    // Every new value is made before any is stored, so a failure (out of memory) leaves the
    // preview and its subs as they were, still open.
    std::string stop = record.stop_t.empty() ? protocol::timeStampNow() : std::string();
    std::string pw;
    if (record.pw.empty() && callback) {
        int32_t liveTotal = 0;
        int32_t quentaLive = 0;
        int32_t cycle = 0;
        callback(liveTotal, quentaLive, cycle);
        pw = counterMessage(liveTotal, quentaLive, cycle);
    }

    // The holders are taken out of the maps under the locks and let go after them: each one
    // that nobody else holds reports then, so no report waits for the service under a lock.
    detail::SubList closedSubs;
    std::shared_ptr<struTackStreamMaster> filedMaster;
    {
        ExclusiveLock subsLock(subLock);
        auto entry = subs->find(key);
        int32_t via = record.via;
        std::vector<std::pair<std::string, std::string>> finals;  // each sub's flow and sst
        if (entry != subs->end()) {
            detail::SubList& list = entry->second;
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i]->record->err == 0) {
                    via = list[i]->record->via;
                    break;
                }
            }
            finals.reserve(list.size());
            for (size_t i = 0; i < list.size(); ++i) {
                const protocol::VideoPreviewSub& subRecord = *list[i]->record;
                finals.emplace_back(
                    subRecord.flow.empty()
                        ? protocol::intToDecimal(0)
                        : protocol::int64ToDecimal(protocol::decimalToInt64(subRecord.flow) / 1024),
                    subRecord.sst.empty() ? protocol::timeStampNow() : subRecord.sst);
            }
        }
        // Nothing below fails until the reports.
        if (record.stop_t.empty())
            record.stop_t = std::move(stop);
        if (record.pw.empty())
            record.pw = std::move(pw);
        record.via = via;
        if (entry != subs->end()) {
            for (size_t i = 0; i < finals.size(); ++i) {
                protocol::VideoPreviewSub& subRecord = *entry->second[i]->record;
                subRecord.flow = std::move(finals[i].first);
                subRecord.sst = std::move(finals[i].second);
            }
            closedSubs = std::move(entry->second);
            subs->erase(entry);
        }
        ExclusiveLock mastersLock(masterLock);
        auto filed = masters->find(key);
        if (filed != masters->end()) {
            filedMaster = std::move(filed->second);
            masters->erase(filed);
        }
    }
    closedSubs.releaseInOrder();
    filedMaster.reset();
    // `master` goes last: if it was the last reference, the master reports now.
}

void COmbrexInfoManager::releaseManager() {
    std::vector<std::string> keys;
    {
        SharedLock lock(masterLock);
        keys.reserve(masters->size());
        for (const auto& entry : *masters)
            keys.emplace_back(entry.first);
    }
    for (const std::string& key : keys)
        reportMaster(key);
}

void COmbrexInfoManager::updateBase(const std::string& key, const std::string& serial,
                                    int32_t channel, int32_t value) {
    COmbrexInfoManager& registry = Base::CSingleton<COmbrexInfoManager>::Instance();
    std::shared_ptr<struTackStreamMaster> master = registry.findMaster(key);
    if (!master)
        return;
    protocol::VideoPreviewMaster& record = *master->record;
    // The texts are made before anything is stored or the repr pair consumed, so a failure (out
    // of memory) changes nothing.
    std::string sn = record.sn.empty() ? serial : std::string();
    std::string uuid = record.uuid.empty() ? detail::createGuidString() : std::string();
    const bool repr = registry.existAndDelRepr(serial, static_cast<uint32_t>(channel));
    if (record.sn.empty())
        record.sn = std::move(sn);
    if (record.cn == -1)
        record.cn = channel;
    if (record.v1 == -1)
        record.v1 = value;
    if (record.uuid.empty())
        record.uuid = std::move(uuid);
    record.repr = repr ? 1 : 0;
}

void COmbrexInfoManager::updateData_t(const std::string& key) {
    auto master = Base::CSingleton<COmbrexInfoManager>::Instance().findMaster(key);
    if (!master)
        return;
    if (master->record->data_t.empty())
        master->record->data_t = protocol::timeStampNow();
}

void COmbrexInfoManager::updateDisplay_t(const std::string& key) {
    auto master = Base::CSingleton<COmbrexInfoManager>::Instance().findMaster(key);
    if (!master)
        return;
    protocol::VideoPreviewMaster& record = *master->record;
    if (record.display_t.empty()) {
        record.display_t = protocol::timeStampNow();
        record.r = 0;
    }
}

void COmbrexInfoManager::updateR(const std::string& key, int32_t r) {
    auto master = Base::CSingleton<COmbrexInfoManager>::Instance().findMaster(key);
    if (!master)
        return;
    if (master->record->display_t.empty())
        master->record->r = r;
}

void COmbrexInfoManager::updateFlow(const std::string& key, int32_t delta) {
    SharedLock lock(subLock);
    auto entry = subs->find(key);
    if (entry == subs->end())
        return;
    if (protocol::VideoPreviewSub* const record = entry->second.lastRecord())
        protocol::detail::addToCounterText(record->flow, delta);
}

}  // namespace ombrex
