#pragma once

#include <cstdint>
#include <string>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include "bench/PlainPreview.h"
#include "bench/SampleRecords.h"

// The registry's operations as the life benchmarks drive them, through the library
// (LibraryAdapter) and through the plain structures (PlainAdapter, PlainAdapter with the
// registry's locks), and the two lives they measure.
namespace ombrex::bench {

inline COmbrexInfoManager& registry() {
    return Base::CSingleton<COmbrexInfoManager>::Instance();
}

struct LibraryAdapter {
    void addMaster(const std::string& key, int32_t playType) {
        registry().addMaster(key, playType);
    }
    void updateBase(const std::string& key, const std::string& serial, int32_t channel,
                    int32_t value) {
        registry().updateBase(key, serial, channel, value);
    }
    void addSub(const std::string& key, const std::string& sdk, int32_t type, int32_t err) {
        registry().addSub(key, sdk, type, err);
    }
    void updateFlow(const std::string& key, int32_t delta) { registry().updateFlow(key, delta); }
    void updateData_t(const std::string& key) { registry().updateData_t(key); }
    void updateDisplay_t(const std::string& key) { registry().updateDisplay_t(key); }
    void updateR(const std::string& key, int32_t r) { registry().updateR(key, r); }
    void setCallBack(CounterCallback callback) { registry().setCallBack(callback, nullptr); }
    void reportMaster(const std::string& key) { registry().reportMaster(key); }
};

// The via the library derives from a stream type.
inline int32_t viaOfStreamType(int32_t type) {
    switch (type) {
        case 5:
            return 0;
        case 6:
            return 1;
        case 11:
            return 20;
        default:
            return -1;
    }
}

template <PlainRegistry::Locking kLocking>
struct PlainAdapterOf {
    PlainRegistry plain{benchBaseUrl(), benchCpuId(), benchClientVersion(), kLocking};
    void addMaster(const std::string& key, int32_t playType) { plain.addMaster(key, playType); }
    void updateBase(const std::string& key, const std::string& serial, int32_t channel,
                    int32_t value) {
        plain.updateBase(key, serial, channel, value);
    }
    void addSub(const std::string& key, const std::string& sdk, int32_t type, int32_t err) {
        plain.addSub(key, sdk, viaOfStreamType(type), err);
    }
    void updateFlow(const std::string& key, int32_t delta) { plain.updateFlow(key, delta); }
    void updateData_t(const std::string& key) { plain.updateData_t(key); }
    void updateDisplay_t(const std::string& key) { plain.updateDisplay_t(key); }
    void updateR(const std::string& key, int32_t r) { plain.updateR(key, r); }
    void setCallBack(PlainRegistry::CounterCallback callback) { plain.setCallBack(callback); }
    void reportMaster(const std::string& key) { plain.reportMaster(key); }
};
using PlainAdapter = PlainAdapterOf<PlainRegistry::Locking::None>;
using LockedPlainAdapter = PlainAdapterOf<PlainRegistry::Locking::AsRegistry>;

constexpr int32_t kLifeChunkBytes = 1316;  // one chunk of a transport stream: 7 packets
constexpr int kLifeFlowUpdates = 20;

// A client's counter callback, as the full life's closing calls it.
inline void lifeCounters(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    liveTotal = 4;
    quentaLive = 2;
    cycle = 40;
}

// One preview's short life: opening, base, one attempt, closing.
template <class Registry>
void shortLife(Registry& target, const std::string& key) {
    target.addMaster(key, 1);
    target.updateBase(key, "CAM-B7-061284", 1, 3);
    target.addSub(key, "bench-sdk", 5, 0);
    target.reportMaster(key);
}

// A preview's life as a client drives it: opening, base, a failed attempt and a second one, 20
// flow updates, first data, first picture, r, and the closing, which calls the counter
// callback (set by the caller) and reports both attempts and the preview.
template <class Registry>
void clientLife(Registry& target, const std::string& key) {
    target.addMaster(key, 1);
    target.updateBase(key, "CAM-B7-061284", 1, 3);
    target.addSub(key, "bench-sdk-7f3a", 11, 5);
    target.addSub(key, "bench-sdk-7f3b", 6, 0);
    for (int i = 0; i < kLifeFlowUpdates; ++i)
        target.updateFlow(key, kLifeChunkBytes);
    target.updateData_t(key);
    target.updateDisplay_t(key);
    target.updateR(key, 0);
    target.reportMaster(key);
}

}  // namespace ombrex::bench
