#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/replay/Scenario.h"
#include "tools/replay/Trace.h"

namespace ombrex::replay {

// What the runs did, counted as they go; read by the progress line while threads run.
struct RunCounts {
    std::atomic<uint64_t> runsDone{0};
    std::atomic<uint64_t> previewsOpened{0};  // addMaster calls that opened a preview
    std::atomic<uint64_t> subsAdded{0};       // addSub calls (each made a stream attempt)
};

// Replays a checked scenario against the library's public API. Construction makes the first
// calls into the library: the report manager is created first (initManager with the service
// address when one is given), then the registry, and the counter callback is registered when
// the scenario has a callback line. Runs may then go on several threads at once; each run
// keeps its own held pointers and callback values.
class Runner {
  public:
    // `trace` (may be disabled) gets the identity of every attempt and preview. Once `stop`
    // is set (from a signal handler, say), no further call is started.
    Runner(const Scenario& scenario, bool hasService, const std::string& service, Trace& trace,
           const std::atomic<bool>& stop);
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // One run of the whole scenario, or of its part up to a stop. Every master key gets
    // `keySuffix`. With `skipRelease`, releaseManager lines are not called (see releaseOnce).
    // Throws what the library throws.
    void run(const std::string& keySuffix, bool skipRelease);
    // Calls releaseManager once, with the callback values the scenario has at its last
    // releaseManager line; for multi-threaded runs, after every thread has finished.
    void releaseOnce();

    const RunCounts& counts() const { return counts_; }

  private:
    const Scenario& scenario_;
    Trace& trace_;
    const std::atomic<bool>& stop_;
    RunCounts counts_;
};

}  // namespace ombrex::replay
