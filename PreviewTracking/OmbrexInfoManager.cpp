#include <ombrex/PreviewTracking/OmbrexInfoManager.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include <boost/thread/locks.hpp>

#include <ombrex/ReportManager/ReportManager.h>

#include "Foundation/Compiler.h"
#include "Foundation/Words.h"
#include "PreviewTracking/GuidString.h"
#include "PreviewTracking/InstalledVersion.h"
#include "PreviewTracking/MapMemory.h"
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

// Buckets an empty map keeps (1 KiB of them with 64-bit pointers).
constexpr size_t kBucketsKept = 128;

}  // namespace

void COmbrexInfoManager::SubList::reserveOneMore() {
    if (!first_)
        return;
    if (!more_)
        more_ = std::make_unique<std::vector<Holder>>();
    more_->reserve(more_->size() + 1);
}

void COmbrexInfoManager::SubList::pushBack(Holder holder) noexcept {
    last_ = holder->record.get();
    if (!first_)
        first_ = std::move(holder);
    else
        more_->push_back(std::move(holder));  // within the capacity reserved: no allocation
}

void COmbrexInfoManager::SubList::releaseInOrder() noexcept {
    // In list order, so the subs of a preview report in "seq" order.
    last_ = nullptr;
    first_.reset();
    if (more_) {
        for (Holder& holder : *more_)
            holder.reset();
        more_.reset();
    }
}

size_t COmbrexInfoManager::KeyHash::operator()(std::string_view key) const noexcept {
    // Every lookup of a preview hashes its key under the map's lock: eight bytes at a time, each
    // word mixed in by a multiply and a fold of the high half (the last word may overlap the one
    // before it), inlined rather than a library call per byte string. The keys are the client's
    // own, not text an outside party chooses.
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    const char* bytes = key.data();
    size_t left = key.size();
    uint64_t hash = (left + 1) * kMultiplier;
    const auto mix = [&hash](uint64_t word) {
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    };
    if (left >= 8) {
        for (; left > 8; left -= 8, bytes += 8)
            mix(loadWord64(bytes));
        mix(loadWord64(bytes + left - 8));
    } else if (left >= 4) {
        mix(loadWord32(bytes) | (uint64_t{loadWord32(bytes + left - 4)} << 32));
    } else if (left > 0) {
        mix(uint64_t{static_cast<unsigned char>(bytes[0])} |
            uint64_t{static_cast<unsigned char>(bytes[left / 2])} << 8 |
            uint64_t{static_cast<unsigned char>(bytes[left - 1])} << 16);
    }
    return static_cast<size_t>(hash ^ (hash >> 32));
}

template <class Value>
COmbrexInfoManager::PooledMap<Value>::PooledMap()
    : memory_(std::make_unique<MapMemory>()), map_(memory_.get()) {}

template <class Value>
COmbrexInfoManager::PooledMap<Value>::~PooledMap<Value>() {
    clear();
}

template <class Value>
auto COmbrexInfoManager::PooledMap<Value>::tryEmplace(std::string_view key)
    -> std::pair<iterator, bool> {
    const iterator found = map_.find(key);
    if (found != map_.end())
        return {found, false};
    // The empty key needs no text.
    char* text = key.empty() ? nullptr : static_cast<char*>(memory_->allocate(key.size(), 1));
    if (text)
        std::memcpy(text, key.data(), key.size());
    try {
        return map_.try_emplace(std::string_view(text, key.size()));
    } catch (...) {
        if (text)
            memory_->deallocate(text, key.size(), 1);
        throw;
    }
}

template <class Value>
void COmbrexInfoManager::PooledMap<Value>::erase(iterator entry) noexcept {
    const std::string_view key = entry->first;
    map_.erase(entry);
    if (!key.empty())
        memory_->deallocate(const_cast<char*>(key.data()), key.size(), 1);
    // The last entry gone: a large bucket array goes back too (an empty map has one bucket in
    // place), so that a registry with no preview open holds no memory for them. A small one
    // stays, or a client with one preview at a time would make and free it for each.
    if (map_.empty() && map_.bucket_count() > kBucketsKept) {
        try {
            map_.rehash(0);
        } catch (...) {  // keeping the buckets is as good
        }
    }
}

template <class Value>
void COmbrexInfoManager::PooledMap<Value>::clear() noexcept {
    while (!map_.empty())
        erase(map_.begin());
}

COmbrexInfoManager::COmbrexInfoManager()
    : clientType(-1), clientVersion(), callback(nullptr), callbackUser(nullptr) {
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
    for (auto& entry : subs)
        entry.second.releaseInOrder();
    subs.clear();
    for (auto& entry : masters)
        entry.second.reset();
    masters.clear();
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
    const auto slot = masters.tryEmplace(key);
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
        masters.erase(slot.first);
        throw;
    }
    slot.first->second = holder;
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
    // Room for the new holder first, so that a failure leaves the list and the previous
    // attempt's "sst" as they were and never makes a half-built holder report.
    const auto entry = subs.tryEmplace(key);
    SubList& list = entry.first->second;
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
            subs.erase(entry.first);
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

size_t COmbrexInfoManager::ReprKeyHash::operator()(const ReprKey& key) const noexcept {
    // The golden-ratio multiplier, cut to size_t's width where it is 32 bits.
    constexpr size_t kSpread = static_cast<size_t>(0x9E3779B97F4A7C15ULL);
    return std::hash<std::string_view>()(key.first) ^ (key.second * kSpread);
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

    // Every new value is made before any is stored, so a failure (out of memory) leaves the
    // preview and its subs as they were, still open.
    std::string stop = record.stop_t.empty() ? protocol::timeStampNow() : std::string();
    std::string pw;
    if (record.pw.empty() && callback) {
        int32_t liveTotal = 0;
        int32_t quentaLive = 0;
        int32_t cycle = 0;
        callback(liveTotal, quentaLive, cycle);
        // Widened so that a counter at the top of its range cannot overflow.
        pw = Base::StringUtil::FormatString("liveTotal:%lld, quentaLive:%lld, cycle:%d",
                                            static_cast<long long>(liveTotal) + 1,
                                            static_cast<long long>(quentaLive) + 1, cycle);
    }

    // The holders are taken out of the maps under the locks and let go after them: each one
    // that nobody else holds reports then, so no report waits for the service under a lock.
    SubList closedSubs;
    std::shared_ptr<struTackStreamMaster> filedMaster;
    {
        ExclusiveLock subsLock(subLock);
        auto entry = subs.find(key);
        int32_t via = record.via;
        std::vector<std::pair<std::string, std::string>> finals;  // each sub's flow and sst
        if (entry != subs.end()) {
            SubList& list = entry->second;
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
        if (entry != subs.end()) {
            for (size_t i = 0; i < finals.size(); ++i) {
                protocol::VideoPreviewSub& subRecord = *entry->second[i]->record;
                subRecord.flow = std::move(finals[i].first);
                subRecord.sst = std::move(finals[i].second);
            }
            closedSubs = std::move(entry->second);
            subs.erase(entry);
        }
        ExclusiveLock mastersLock(masterLock);
        auto filed = masters.find(key);
        if (filed != masters.end()) {
            filedMaster = std::move(filed->second);
            masters.erase(filed);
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
        keys.reserve(masters.size());
        for (const auto& entry : masters)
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
    std::string uuid = record.uuid.empty() ? createGuidString() : std::string();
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
    auto entry = subs.find(key);
    if (entry == subs.end())
        return;
    if (protocol::VideoPreviewSub* const record = entry->second.lastRecord())
        protocol::addToCounterText(record->flow, delta);
}

}  // namespace ombrex
