#include "bench/PlainPreview.h"

#if defined(_WIN32)
#include <objbase.h>
#else
#include <sys/random.h>
#endif

#include <charconv>
#include <chrono>
#include <cstring>

#include <benchmark/benchmark.h>
#include <boost/thread/locks.hpp>

namespace ombrex::bench {
namespace {

// A Boost lock of `mutex` held while it lives, when `on`.
template <class Lock>
class Guard {
  public:
    Guard(bool on, boost::shared_mutex& mutex) : lock_(mutex, boost::defer_lock) {
        if (on)
            lock_.lock();
    }

  private:
    Lock lock_;
};
using SharedGuard = Guard<boost::shared_lock<boost::shared_mutex>>;
using ExclusiveGuard = Guard<boost::unique_lock<boost::shared_mutex>>;

std::string timeStampText() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Enough for any 64-bit integer, whose longest text is 20 characters with the sign. to_chars
    // writes no terminating zero, so the string is built from the range it filled.
    char buffer[24];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer,
                      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    return std::string(buffer, result.ptr);
}

void appendInteger(std::string& out, int64_t value) {
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// err is not part of the text; reportMaster uses it only to choose the master's via.
void appendSubQuery(std::string& out, const PlainSub& s) {
    out.append("clientType=");
    appendInteger(out, s.clientType);
    out.append("&clnver=").append(s.clnver);
    out.append("&uuid=").append(s.uuid);
    out.append("&sdkuuid=").append(s.sdkuuid);
    out.append("&seq=");
    appendInteger(out, s.seq);
    out.append("&sbt=").append(s.sbt);
    out.append("&via=");
    appendInteger(out, s.via);
    out.append("&sst=").append(s.sst);
    out.append("&flow=").append(s.flow);
}

// Same fields in the same order as assembleMasterQuery in bench/SampleRecords.cpp.
void appendMasterQuery(std::string& out, const PlainMaster& m) {
    out.append("clientType=");
    appendInteger(out, m.clientType);
    out.append("&display_t=").append(m.display_t);
    out.append("&stop_t=").append(m.stop_t);
    out.append("&data_t=").append(m.data_t);
    out.append("&clnver=").append(m.clnver);
    out.append("&start_t=").append(m.start_t);
    out.append("&cn=");
    appendInteger(out, m.cn);
    out.append("&sn=").append(m.sn);
    out.append("&r=");
    appendInteger(out, m.r);
    out.append("&v1=");
    appendInteger(out, m.v1);
    out.append("&pw=").append(m.pw);
    out.append("&via=");
    appendInteger(out, m.via);
    out.append("&uuid=").append(m.uuid);
    out.append("&repr=");
    appendInteger(out, m.repr);
    out.append("&playtype=");
    appendInteger(out, m.playtype);
}

}  // namespace

std::string plainGuidText() {
    unsigned char bytes[16] = {};
#if defined(_WIN32)
    // The system's GUID, as the library takes it there.
    GUID guid;
    if (CoCreateGuid(&guid) != S_OK)
        return std::string();
    static_assert(sizeof guid == sizeof bytes, "a GUID is 16 bytes");
    std::memcpy(bytes, &guid, sizeof bytes);
#else
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::string();
#endif
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(36, '-');
    size_t at = 0;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (at == 8 || at == 13 || at == 18 || at == 23)
            ++at;
        text[at++] = kDigits[bytes[i] >> 4];
        text[at++] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

PlainRegistry::PlainRegistry(std::string baseUrl, std::string cpuId, std::string clientVersion,
                             Locking locking)
    : baseUrl_(std::move(baseUrl)),
      cpuId_(std::move(cpuId)),
      clientVersion_(std::move(clientVersion)),
      locked_(locking == Locking::AsRegistry) {}

void PlainRegistry::addMaster(const std::string& key, int32_t playType) {
    ExclusiveGuard lock(locked_, masterLock_);
    PlainMaster& m = masters_[key];
    m.clientType = 82;
    m.clnver = clientVersion_;
    m.playtype = playType;
    m.start_t = timeStampText();
}

void PlainRegistry::updateBase(const std::string& key, const std::string& serial, int32_t channel,
                               int32_t value) {
    PlainMaster* m = nullptr;
    {
        SharedGuard lock(locked_, masterLock_);
        auto it = masters_.find(key);
        if (it == masters_.end())
            return;
        m = &it->second;
    }
    m->sn = serial;
    m->cn = channel;
    m->v1 = value;
    m->uuid = plainGuidText();
    bool repr = false;
    if (locked_) {
        ExclusiveGuard lock(locked_, reprLock_);
        auto pair = repr_.find(serial);
        repr = pair != repr_.end() && pair->second == static_cast<uint32_t>(channel);
    }
    m->repr = repr ? 1 : 0;
}

void PlainRegistry::updateFlow(const std::string& key, int32_t delta) {
    SharedGuard lock(locked_, subLock_);
    auto list = subs_.find(key);
    if (list != subs_.end() && !list->second.empty())
        list->second.back().flowBytes += delta;
}

void PlainRegistry::updateData_t(const std::string& key) {
    SharedGuard lock(locked_, masterLock_);
    auto it = masters_.find(key);
    if (it != masters_.end() && it->second.data_t.empty())
        it->second.data_t = timeStampText();
}

void PlainRegistry::updateDisplay_t(const std::string& key) {
    SharedGuard lock(locked_, masterLock_);
    auto it = masters_.find(key);
    if (it != masters_.end() && it->second.display_t.empty()) {
        it->second.display_t = timeStampText();
        it->second.r = 0;
    }
}

void PlainRegistry::updateR(const std::string& key, int32_t r) {
    SharedGuard lock(locked_, masterLock_);
    auto it = masters_.find(key);
    if (it != masters_.end() && it->second.display_t.empty())
        it->second.r = r;
}

void PlainRegistry::addSub(const std::string& key, const std::string& sdkIdentifier, int32_t via,
                           int32_t errorCode) {
    ExclusiveGuard lock(locked_, subLock_);
    std::vector<PlainSub>& list = subs_[key];
    PlainSub s;
    s.clientType = 82;
    s.clnver = clientVersion_;
    {
        SharedGuard masters(locked_, masterLock_);
        auto master = masters_.find(key);
        if (master != masters_.end())
            s.uuid = master->second.uuid;
    }
    s.sdkuuid = sdkIdentifier;
    s.seq = static_cast<int32_t>(list.size());
    s.via = via;
    s.err = errorCode;
    s.sbt = timeStampText();
    if (!list.empty())
        list.back().sst = s.sbt;  // the previous attempt stops when this one starts
    list.push_back(std::move(s));
}

void PlainRegistry::reportMaster(const std::string& key) {
    {
        SharedGuard lock(locked_, masterLock_);
        if (masters_.find(key) == masters_.end())
            return;
    }
    std::string pw;
    if (callback_) {
        int32_t liveTotal = 0;
        int32_t quentaLive = 0;
        int32_t cycle = 0;
        callback_(liveTotal, quentaLive, cycle);
        pw.append("liveTotal:");
        appendInteger(pw, int64_t{liveTotal} + 1);
        pw.append(", quentaLive:");
        appendInteger(pw, int64_t{quentaLive} + 1);
        pw.append(", cycle:");
        appendInteger(pw, cycle);
    }
    // Taken out under the locks, as the registry takes its holders, and reported after them.
    PlainMaster m;
    std::vector<PlainSub> subs;
    {
        ExclusiveGuard subsLock(locked_, subLock_);
        auto list = subs_.find(key);
        if (list != subs_.end()) {
            subs = std::move(list->second);
            subs_.erase(list);
        }
        ExclusiveGuard mastersLock(locked_, masterLock_);
        auto master = masters_.find(key);
        if (master == masters_.end())
            return;
        m = std::move(master->second);
        masters_.erase(master);
    }
    m.stop_t = timeStampText();
    m.pw = std::move(pw);
    for (PlainSub& s : subs) {
        if (s.err == 0 && m.via == -1)
            m.via = s.via;
        s.flow.clear();
        appendInteger(s.flow, s.flowBytes / 1024);
        if (s.sst.empty())
            s.sst = timeStampText();
        std::string address = addressStart("6917_video_preview_sub");
        appendSubQuery(address, s);
        send(address);
    }
    std::string address = addressStart("6917_video_preview_master");
    appendMasterQuery(address, m);
    send(address);
}

std::string PlainRegistry::addressStart(const char* table) const {
    std::string address;
    address.reserve(512);
    address.append(baseUrl_).append("/statistics.do?systemName=").append(table);
    address.append("&cpuId=").append(cpuId_).append("&");
    return address;
}

void PlainRegistry::send(const std::string& address) {
    // Makes the compiler treat the text as used; otherwise it could leave out part of the work
    // being measured.
    benchmark::DoNotOptimize(address.data());
    benchmark::ClobberMemory();
    if (capture_)
        capture_->push_back(address);
}

}  // namespace ombrex::bench
