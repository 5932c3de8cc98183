/*
 * Supplies the fixed inputs that benchmarks share: a base address, host texts, a fully filled
 * master with its directly assembled query, and a set of integers with their decimal texts. The
 * host texts are empty until setBenchHost stores them, so it has to run before anything copies
 * them. The integer and text tables are built on first use and then stay unchanged.
 */
#include "bench/SampleRecords.h"

#include <charconv>
#include <limits>

namespace ombrex::bench {
namespace {

void appendInteger(std::string& out, int64_t value) {
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// A static inside a function is built on first call, so it is ready even for code that runs during
// static initialization.
std::string& cpuIdText() {
    static std::string text;
    return text;
}

std::string& clientVersionText() {
    static std::string text;
    return text;
}

}  // namespace

const std::string& benchBaseUrl() {
    static const std::string url = "http://127.0.0.1:9";
    return url;
}

// Refers to the stored text itself, so a later setBenchHost shows through; a PlainRegistry holds
// its own copy and keeps the old one.
const std::string& benchCpuId() {
    return cpuIdText();
}

const std::string& benchClientVersion() {
    return clientVersionText();
}

void setBenchHost(const std::string& cpuId, const std::string& clientVersion) {
    cpuIdText() = cpuId;
    clientVersionText() = clientVersion;
}

std::string queryValue(const std::string& address, const std::string& key) {
    const std::string marker = key + "=";
    size_t at = address.find("?" + marker);
    if (at == std::string::npos)
        at = address.find("&" + marker);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + 1 + marker.size();
    // For the last value find returns npos; the count is then still larger than what remains, and
    // substr stops at the end.
    return address.substr(from, address.find('&', from) - from);
}

// The time stamps run in the order of a preview's life: data 312 ms after the start, display at
// 487 ms, stop at 61250 ms.
protocol::VideoPreviewMaster fullMaster() {
    protocol::VideoPreviewMaster m;
    m.clientType = 82;
    m.clnver = "3.12.0.1045";
    m.sn = "CAM-B7-061284";
    m.cn = 1;
    m.start_t = "1718000000000";
    m.data_t = "1718000000312";
    m.display_t = "1718000000487";
    m.r = 0;
    m.v1 = 3;
    m.pw = "liveTotal:5, quentaLive:2, cycle:0";
    m.stop_t = "1718000061250";
    m.via = 0;
    m.uuid = "6F1B2A9C-3D4E-4F5A-8B7C-9D0E1F2A3B4C";
    m.repr = 0;
    m.playtype = 1;
    return m;
}

// Appends the values as they are, without escaping, so the spaces in fullMaster's pw stay spaces.
std::string assembleMasterQuery(const protocol::VideoPreviewMaster& m) {
    std::string out;
    out.reserve(512);
    out.append("clientType=");
    appendInteger(out, m.clientType);
    out.append("&display_t=");
    out.append(m.display_t);
    out.append("&stop_t=");
    out.append(m.stop_t);
    out.append("&data_t=");
    out.append(m.data_t);
    out.append("&clnver=");
    out.append(m.clnver);
    out.append("&start_t=");
    out.append(m.start_t);
    out.append("&cn=");
    appendInteger(out, m.cn);
    out.append("&sn=");
    out.append(m.sn);
    out.append("&r=");
    appendInteger(out, m.r);
    out.append("&v1=");
    appendInteger(out, m.v1);
    out.append("&pw=");
    out.append(m.pw);
    out.append("&via=");
    appendInteger(out, m.via);
    out.append("&uuid=");
    out.append(m.uuid);
    out.append("&repr=");
    appendInteger(out, m.repr);
    out.append("&playtype=");
    appendInteger(out, m.playtype);
    return out;
}

const std::vector<int64_t>& sampleIntegers() {
    static const std::vector<int64_t> values = [] {
        std::vector<int64_t> v;
        v.reserve(64);
        for (int i = 0; i < 16; ++i) {
            v.push_back(-1);                        // unset
            v.push_back(i * 37 % 1000);             // codes, channels, sequence numbers
            v.push_back(1718000000000 + i * 7919);  // time stamps
            v.push_back(int64_t{1} << (20 + i));    // byte counters, 1 MiB to 32 GiB
        }
        // The extremes replace the first -1 and the last byte counter (2 to the power 35), so the
        // table keeps its 64 entries and also covers the longest text, 20 characters.
        v[0] = std::numeric_limits<int64_t>::min();
        v[63] = std::numeric_limits<int64_t>::max();
        return v;
    }();
    return values;
}

// Entry i is the decimal text of sampleIntegers()[i], so the two tables can be walked side by
// side.
const std::vector<std::string>& sampleDecimals() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (const int64_t value : sampleIntegers()) {
            std::string text;
            appendInteger(text, value);
            t.push_back(std::move(text));
        }
        return t;
    }();
    return texts;
}

}  // namespace ombrex::bench
