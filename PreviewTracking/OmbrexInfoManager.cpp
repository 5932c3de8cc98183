#include "PreviewTracking/OmbrexInfoManager.h"

#include <limits>

#include <boost/thread/locks.hpp>

#include "PreviewTracking/GuidString.h"
#include "PreviewTracking/InstalledVersion.h"
#include "Records/ValueForms.h"
#include "ReportManager/ReportManager.h"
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
    // Built before this registry is complete, the report manager is destroyed after it, so the
    // holders this registry still has at exit can report. Its constructor never asks for the
    // registry, so this cannot wait on the registry's own creation.
    Base::CSingleton<CReportManager>::Instance();
    // The log facade must be set up before log4cxx could be torn down: this registry's
    // destructor reports (and so logs) at exit. Setting it up writes no line.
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

void COmbrexInfoManager::addReprDevice(const std::string& serial, uint32_t channel) {
    ExclusiveLock lock(reprLock);
    for (const auto& device : reprDevices) {
        if (device.first == serial && device.second == channel)
            return;
    }
    reprDevices.emplace_back(serial, channel);
}

bool COmbrexInfoManager::existAndDelRepr(const std::string& serial, uint32_t channel) {
    ExclusiveLock lock(reprLock);
    for (auto it = reprDevices.begin(); it != reprDevices.end(); ++it) {
        if (it->first == serial && it->second == channel) {
            reprDevices.erase(it);
            return true;
        }
    }
    return false;
}

void COmbrexInfoManager::reportMaster(const std::string& key) {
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
    protocol::VideoPreviewSub& record = *entry->second.back()->record;
    const int64_t current = record.flow.empty() ? 0 : protocol::decimalToInt64(record.flow);
    int64_t sum;
    if (__builtin_add_overflow(current, static_cast<int64_t>(delta), &sum)) {
        sum = delta < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    record.flow = protocol::int64ToDecimal(sum);
}

}  // namespace ombrex
