#include "platform/netutils/NetUtils.h"

#include <mutex>
#include <type_traits>

#include "platform/http/CurlGlobal.h"
#include "platform/http/Transport.h"

namespace {

struct InitState {
    std::mutex mutex;
    int taken = 0;  // users of libcurl taken by NET_UTILS_Init and not yet dropped
};

// Trivially destructible, so it stays usable while static objects are destroyed at exit (when
// NET_UTILS_Fini runs) and nothing is left behind when the library is unloaded.
InitState& initState() {
    static_assert(std::is_trivially_destructible<InitState>::value, "no exit-time destructor");
    static InitState state;
    return state;
}

}  // namespace

int NET_UTILS_Init() {
    // The library starts before any exit-time report: the transport's own user of libcurl is
    // taken here, so that the last NET_UTILS_Fini never cleans libcurl up under it.
    ombrex::http::prepare();
    InitState& state = initState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!ombrex::http::CurlGlobal::acquire()) {
        return 0;
    }
    ++state.taken;
    return 1;
}

int NET_UTILS_Fini() {
    InitState& state = initState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.taken == 0) {
        return 0;
    }
    --state.taken;
    ombrex::http::CurlGlobal::release();
    return 1;
}
