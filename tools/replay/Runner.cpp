#include "tools/replay/Runner.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <ombrex/ombrex.h>

namespace ombrex::replay {
namespace {

// The values the counter callback gives on this thread; set by the scenario's callback lines.
// The library calls the callback on the thread that closes the preview, so per-thread values
// keep concurrent runs apart. Trivially destructible, so safe to touch at any time.
struct CallbackValues {
    bool active = false;
    int32_t liveTotal = 0;
    int32_t quentaLive = 0;
    int32_t cycle = 0;
};
thread_local CallbackValues t_callback;

void counterCallback(int32_t& liveTotal, int32_t& quentaLive, int32_t& cycle) {
    if (!t_callback.active)
        return;
    liveTotal = t_callback.liveTotal;
    quentaLive = t_callback.quentaLive;
    cycle = t_callback.cycle;
}

void setCallbackValues(const Command& c) {
    t_callback.active = true;
    t_callback.liveTotal = c.numbers[0];
    t_callback.quentaLive = c.numbers[1];
    t_callback.cycle = c.numbers[2];
}

COmbrexInfoManager& registry() {
    return Base::CSingleton<COmbrexInfoManager>::Instance();
}

// Sleeps `ms` milliseconds in short slices, ending early once `stop` is set.
void sleepUnlessStopped(int32_t ms, const std::atomic<bool>& stop) {
    constexpr auto kSlice = std::chrono::milliseconds(20);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < end && !stop.load();
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kSlice, end - now));
    }
}

}  // namespace

Runner::Runner(const Scenario& scenario, bool hasService, const std::string& service, Trace& trace,
               const std::atomic<bool>& stop)
    : scenario_(scenario), trace_(trace), stop_(stop) {
    // The report manager first, so that it outlives the registry at exit and the reports of
    // previews still open then can still be made.
    CReportManager& reports = Base::CSingleton<CReportManager>::Instance();
    if (hasService)
        reports.initManager(service);
    COmbrexInfoManager& previews = registry();
    if (scenario.uses(Op::Callback))
        previews.setCallBack(&counterCallback, nullptr);
}

void Runner::run(const std::string& keySuffix, bool skipRelease) {
    COmbrexInfoManager& previews = registry();
    std::map<std::string, std::shared_ptr<struTackStreamMaster>> held;
    t_callback = CallbackValues();

    for (const Command& c : scenario_.commands) {
        if (stop_.load()) {
            break;
        }
        const std::string key = hasMasterKey(c.op) ? c.key + keySuffix : std::string();
        switch (c.op) {
            case Op::AddMaster:
                if (previews.addMaster(key, c.numbers[0])) {
                    counts_.previewsOpened.fetch_add(1, std::memory_order_relaxed);
                }
                break;
            case Op::UpdateBase:
                previews.updateBase(key, c.text, c.numbers[0], c.numbers[1]);
                if (trace_.enabled()) {
                    if (auto master = previews.findMaster(key))
                        trace_.master(key, master->record->uuid);
                }
                break;
            case Op::AddSub:
                if (auto sub = previews.addSub(key, c.text, c.numbers[0], c.numbers[1])) {
                    trace_.sub(key, sub->record->uuid, sub->record->seq, sub->record->sdkuuid,
                               sub->record->err);
                }
                counts_.subsAdded.fetch_add(1, std::memory_order_relaxed);
                break;
            case Op::UpdateFlow:
                previews.updateFlow(key, c.numbers[0]);
                break;
            case Op::UpdateDataT:
                previews.updateData_t(key);
                break;
            case Op::UpdateDisplayT:
                previews.updateDisplay_t(key);
                break;
            case Op::UpdateR:
                previews.updateR(key, c.numbers[0]);
                break;
            case Op::AddReprDevice:
                previews.addReprDevice(c.text, c.channel);
                break;
            case Op::ReportMaster:
                previews.reportMaster(key);
                break;
            case Op::ReleaseManager:
                if (!skipRelease)
                    previews.releaseManager();
                break;
            case Op::Callback:
                setCallbackValues(c);
                break;
            case Op::Hold:
                // Replacing an earlier pointer may be its last reference, which reports it.
                if (auto master = previews.findMaster(key)) {
                    held[key] = std::move(master);
                } else {
                    held.erase(key);
                }
                break;
            case Op::Release:
                held.erase(key);
                break;
            case Op::Sleep:
                sleepUnlessStopped(c.numbers[0], stop_);
                break;
        }
    }
    held.clear();
    counts_.runsDone.fetch_add(1, std::memory_order_relaxed);
}

void Runner::releaseOnce() {
    // The callback values in force at the last releaseManager line.
    t_callback = CallbackValues();
    CallbackValues atLastRelease;
    for (const Command& c : scenario_.commands) {
        if (c.op == Op::Callback)
            setCallbackValues(c);
        if (c.op == Op::ReleaseManager)
            atLastRelease = t_callback;
    }
    t_callback = atLastRelease;
    registry().releaseManager();
}

}  // namespace ombrex::replay
