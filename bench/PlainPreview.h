#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/thread/shared_mutex.hpp>

// The baseline of a preview's life: the same fields in plain structures, the same texts built
// the direct way, the same map work, and a transport that drops the address.
namespace ombrex::bench {

struct PlainMaster {
    int32_t clientType = -1;
    std::string clnver;
    std::string sn;
    int32_t cn = -1;
    std::string start_t;
    std::string data_t;
    std::string display_t;
    int32_t r = -1;
    int32_t v1 = -1;
    std::string pw;
    std::string stop_t;
    int32_t via = -1;
    std::string uuid;
    int32_t repr = -1;
    int32_t playtype = -1;
};

struct PlainSub {
    int32_t clientType = -1;
    std::string clnver;
    std::string uuid;
    std::string sdkuuid;
    int32_t seq = -1;
    int32_t via = -1;
    std::string flow;
    int64_t flowBytes = 0;
    std::string sbt;
    std::string sst;
    int32_t err = -1;
};

// The registry's work on plain structures: two maps keyed by the preview's key. With
// Locking::AsRegistry, each operation takes the Boost lock the registry takes for it, held as
// the registry holds it (shared for lookups, exclusive for changes; updateBase looks the
// device channel up among the repr pairs, none registered).
class PlainRegistry {
  public:
    enum class Locking { None, AsRegistry };
    using CounterCallback = void (*)(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle);

    PlainRegistry(std::string baseUrl, std::string cpuId, std::string clientVersion,
                  Locking locking = Locking::None);

    void addMaster(const std::string& key, int32_t playType);
    void updateBase(const std::string& key, const std::string& serial, int32_t channel,
                    int32_t value);
    void addSub(const std::string& key, const std::string& sdkIdentifier, int32_t via,
                int32_t errorCode);
    void updateFlow(const std::string& key, int32_t delta);
    void updateData_t(const std::string& key);
    void updateDisplay_t(const std::string& key);
    void updateR(const std::string& key, int32_t r);
    void setCallBack(CounterCallback callback) { callback_ = callback; }
    // Closes the preview: stamps, builds and drops each sub's address, then the master's (with
    // "pw" from the callback when there is one).
    void reportMaster(const std::string& key);

    // While not null, each address handed to the transport is appended to `addresses`.
    void captureAddresses(std::vector<std::string>* addresses) { capture_ = addresses; }

  private:
    // The base, path and host parameters of a report to `table`, with room for its record.
    std::string addressStart(const char* table) const;
    void send(const std::string& address);

    std::string baseUrl_;
    std::string cpuId_;
    std::string clientVersion_;
    bool locked_;
    CounterCallback callback_ = nullptr;
    boost::shared_mutex masterLock_;
    std::unordered_map<std::string, PlainMaster> masters_;
    boost::shared_mutex subLock_;
    std::unordered_map<std::string, std::vector<PlainSub>> subs_;
    boost::shared_mutex reprLock_;
    std::unordered_map<std::string, uint32_t> repr_;
    std::vector<std::string>* capture_ = nullptr;
};

// 36 characters, 8-4-4-4-12 upper-case hexadecimal digits of 16 random bytes (one getrandom),
// with the version and variant bits of a random GUID.
std::string plainGuidText();

}  // namespace ombrex::bench
