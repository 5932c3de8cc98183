/*
 * Does a preview's bookkeeping with plain structs, two hash maps and direct string appends. A
 * preview is opened by addMaster, filled in by updateBase and given subs by addSub; reportMaster
 * then builds an address for each sub and one for the master, and removes both map entries. The
 * order matters: updateBase ignores a key that has no master, and addSub copies the master's uuid
 * as it stands at that moment. Each finished address goes to send, which drops it unless capturing
 * is on.
 */
#include "bench/PlainPreview.h"

#include <sys/random.h>

#include <charconv>
#include <chrono>

#include <benchmark/benchmark.h>

namespace ombrex::bench {
namespace {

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
    // A failed or short read gives an empty text rather than a partly random one.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::string();
    // The top four bits of byte 6 become 4 (0xA7 turns into 0x47), and the top two bits of byte 8
    // become binary 10 (0x3F turns into 0xBF).
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char kDigits[] = "0123456789ABCDEF";
    // Filled with hyphens first, so the loop only has to step over their places: bytes 0 to 3 fill
    // positions 0 to 7, then byte 4 starts at 9.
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

PlainRegistry::PlainRegistry(std::string baseUrl, std::string cpuId, std::string clientVersion)
    : baseUrl_(std::move(baseUrl)),
      cpuId_(std::move(cpuId)),
      clientVersion_(std::move(clientVersion)) {}

void PlainRegistry::addMaster(const std::string& key, int32_t playType) {
    // A key that is already open keeps its entry: the four fields below are overwritten, the
    // others and the subs stay.
    PlainMaster& m = masters_[key];
    m.clientType = 82;
    m.clnver = clientVersion_;
    m.playtype = playType;
    m.start_t = timeStampText();
}

void PlainRegistry::updateBase(const std::string& key, const std::string& serial, int32_t channel,
                               int32_t value) {
    auto it = masters_.find(key);
    if (it == masters_.end())
        return;
    PlainMaster& m = it->second;
    m.sn = serial;
    m.cn = channel;
    m.v1 = value;
    // A new uuid on each call, so subs added before a repeated updateBase keep the earlier one.
    m.uuid = plainGuidText();
    m.repr = 0;
}

void PlainRegistry::addSub(const std::string& key, const std::string& sdkIdentifier, int32_t via,
                           int32_t errorCode) {
    std::vector<PlainSub>& list = subs_[key];
    PlainSub s;
    s.clientType = 82;
    s.clnver = clientVersion_;
    // Without a master the sub is still stored, with an empty uuid, and stays until a master of
    // that key is reported.
    auto master = masters_.find(key);
    if (master != masters_.end())
        s.uuid = master->second.uuid;
    s.sdkuuid = sdkIdentifier;
    // The size before the push, so a key's subs are numbered 0, 1, 2 and so on.
    s.seq = static_cast<int32_t>(list.size());
    s.via = via;
    s.err = errorCode;
    s.sbt = timeStampText();
    list.push_back(std::move(s));
}

void PlainRegistry::reportMaster(const std::string& key) {
    auto master = masters_.find(key);
    if (master == masters_.end())
        return;
    PlainMaster& m = master->second;
    m.stop_t = timeStampText();
    auto list = subs_.find(key);
    // Subs go first because the master's via, part of its own address, is taken from them.
    if (list != subs_.end()) {
        for (PlainSub& s : list->second) {
            // The first sub with error 0 and a via other than -1 decides. Subs with (err, via) of
            // (5, 2), (0, 0), (0, 1) give 0; if none qualifies, via stays -1.
            if (s.err == 0 && m.via == -1)
                m.via = s.via;
            s.flow = "0";
            if (s.sst.empty())
                s.sst = timeStampText();
            std::string address;
            address.reserve(512);
            address.append(baseUrl_).append("/statistics.do?systemName=6917_video_preview_sub");
            address.append("&cpuId=").append(cpuId_).append("&");
            appendSubQuery(address, s);
            send(address);
        }
        subs_.erase(list);
    }
    std::string address;
    address.reserve(512);
    address.append(baseUrl_).append("/statistics.do?systemName=6917_video_preview_master");
    address.append("&cpuId=").append(cpuId_).append("&");
    appendMasterQuery(address, m);
    // m refers into this entry, so it is erased only once the address is complete.
    masters_.erase(master);
    send(address);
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
