#include <ombrex/PreviewTracking/OmbrexInfoManager.h>

#include <functional>
#include <iterator>

#include <boost/thread/locks.hpp>

#include "PreviewTracking/GuidString.h"
#include "PreviewTracking/InstalledVersion.h"
#include "Records/ValueForms.h"
#include "platform/base/Log.h"
#include "platform/base/StringUtil.h"
#include "platform/netutils/NetUtils.h"

template class Base::CSingleton<ombrex::COmbrexInfoManager>;

namespace ombrex {
namespace {

// The client type stamped into every record.
constexpr int32_t kClientType = 82;

using SharedLock = boost::shared_lock<boost::shared_mutex>;
using ExclusiveLock = boost::unique_lock<boost::shared_mutex>;

}  // namespace

COmbrexInfoManager::COmbrexInfoManager()
    : clientType(-1), clientVersion(), callback(nullptr), callbackUser(nullptr) {
    // This registry's destructor reports, and so logs, at exit: the log facade is set up first,
    // so that it outlives that destructor (Foundation/KeptUntilUnload.h). It writes no line.
    Base::CSingleton<Base::details::CLog>::Instance();
    NET_UTILS_Init();
    clientVersion = readInstalledVersion();
    clientType = kClientType;
}

COmbrexInfoManager::~COmbrexInfoManager() {
    NET_UTILS_Fini();
    // The members then go in reverse order of declaration; held subs and masters report then.
}

void COmbrexInfoManager::initManager() {}

void COmbrexInfoManager::setCallBack(CounterCallback function, void* user) {
    callback = function;
    callbackUser = user;
}

std::shared_ptr<struTackStreamMaster> COmbrexInfoManager::addMaster(const std::string& key,
                                                                    int32_t playType) {
    ExclusiveLock lock(masterLock);
    if (masters.find(key) != masters.end())
        return nullptr;

    auto holder = std::make_shared<struTackStreamMaster>();
    protocol::VideoPreviewMaster& record = *holder->record;
    record.clientType = clientType;
    record.clnver = clientVersion;
    record.playtype = playType;
    record.start_t = protocol::timeStampNow();
    masters.emplace(key, holder);
    return holder;
}

std::shared_ptr<struTackStreamMaster> COmbrexInfoManager::findMaster(const std::string& key) {
    SharedLock lock(masterLock);
    auto it = masters.find(key);
    return it == masters.end() ? nullptr : it->second;
}

std::shared_ptr<struTackStreamSub> COmbrexInfoManager::addSub(const std::string& key,
                                                              const std::string& sdkIdentifier,
                                                              int32_t streamType,
                                                              int32_t errorCode) {
    ExclusiveLock lock(subLock);
    auto entry = subs.find(key);
    const bool hasList = entry != subs.end();

    auto holder = std::make_shared<struTackStreamSub>();
    protocol::VideoPreviewSub& record = *holder->record;
    record.clientType = clientType;
    record.clnver = clientVersion;
    if (auto master = findMaster(key))
        record.uuid = master->record->uuid;
    record.sdkuuid = sdkIdentifier;
    record.seq = hasList ? static_cast<int32_t>(entry->second.size()) : 0;
    record.via = convertTypeToViaType(streamType);
    record.err = errorCode;
    // One clock reading: the new attempt starts when the previous one stops.
    record.sbt = protocol::int64ToDecimal(protocol::nowMilliseconds());
    if (hasList && !entry->second.empty())
        entry->second.back()->record->sst = record.sbt;

    if (hasList) {
        entry->second.push_back(holder);
    } else {
        subs.emplace(key, std::vector<std::shared_ptr<struTackStreamSub>>{holder});
    }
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

size_t COmbrexInfoManager::ReprKeyHash::operator()(const ReprKey& key) const noexcept {
    return std::hash<std::string_view>()(key.first) ^ (key.second * size_t{0x9E3779B97F4A7C15});
}

void COmbrexInfoManager::addReprDevice(const std::string& serial, uint32_t channel) {
    ExclusiveLock lock(reprLock);
    if (reprIndex_.find(ReprKey(serial, channel)) != reprIndex_.end())
        return;
    reprDevices.emplace_back(serial, channel);
    const auto node = std::prev(reprDevices.end());
    try {
        // The index's key views the serial held by the list's node, which never moves.
        reprIndex_.emplace(ReprKey(node->first, channel), node);
    } catch (...) {
        reprDevices.erase(node);
        throw;
    }
}

bool COmbrexInfoManager::existAndDelRepr(const std::string& serial, uint32_t channel) {
    ExclusiveLock lock(reprLock);
    const auto entry = reprIndex_.find(ReprKey(serial, channel));
    if (entry == reprIndex_.end())
        return false;
    const ReprList::iterator node = entry->second;
    reprIndex_.erase(entry);
    reprDevices.erase(node);
    return true;
}

void COmbrexInfoManager::reportMaster(const std::string& key) {
    // Through Instance() rather than `this`, as the closing and update operations all reach the
    // registry: the singleton's object is the only one there is, so both are the same.
    std::shared_ptr<struTackStreamMaster> master =
        Base::CSingleton<COmbrexInfoManager>::Instance().findMaster(key);
    if (!master)
        return;
    protocol::VideoPreviewMaster& record = *master->record;

    if (record.stop_t.empty())
        record.stop_t = protocol::timeStampNow();
    if (record.pw.empty() && callback) {
        int32_t liveTotal = 0;
        int32_t quentaLive = 0;
        int32_t cycle = 0;
        callback(liveTotal, quentaLive, cycle);
        // Widened so that a counter at the top of its range cannot overflow.
        record.pw = Base::StringUtil::FormatString("liveTotal:%lld, quentaLive:%lld, cycle:%d",
                                                   static_cast<long long>(liveTotal) + 1,
                                                   static_cast<long long>(quentaLive) + 1, cycle);
    }

    {
        ExclusiveLock subsLock(subLock);
        auto entry = subs.find(key);
        if (entry != subs.end()) {
            for (const auto& sub : entry->second) {
                if (sub->record->err == 0) {
                    record.via = sub->record->via;
                    break;
                }
            }
            for (const auto& sub : entry->second) {
                protocol::VideoPreviewSub& subRecord = *sub->record;
                subRecord.flow =
                    subRecord.flow.empty()
                        ? protocol::intToDecimal(0)
                        : protocol::int64ToDecimal(protocol::decimalToInt64(subRecord.flow) / 1024);
                if (subRecord.sst.empty())
                    subRecord.sst = protocol::timeStampNow();
            }
            // Subs that nobody else holds report here, under subLock.
            subs.erase(entry);
        }
        ExclusiveLock mastersLock(masterLock);
        masters.erase(key);
    }
    // `master` goes last: if it was the last reference, the master reports now, unlocked.
}

void COmbrexInfoManager::releaseManager() {
    std::vector<std::string> keys;
    {
        SharedLock lock(masterLock);
        keys.reserve(masters.size());
        for (const auto& entry : masters)
            keys.push_back(entry.first);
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
    if (record.sn.empty())
        record.sn = serial;
    if (record.cn == -1)
        record.cn = channel;
    if (record.v1 == -1)
        record.v1 = value;
    if (record.uuid.empty())
        record.uuid = createGuidString();
    record.repr = registry.existAndDelRepr(serial, static_cast<uint32_t>(channel)) ? 1 : 0;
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
    auto entry = subs.find(key);
    if (entry == subs.end() || entry->second.empty())
        return;
    protocol::addToCounterText(entry->second.back()->record->flow, delta);
}

}  // namespace ombrex
