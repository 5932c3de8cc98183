#include "platform/netutils/NetUtils.h"

#include "Foundation/KeptUntilUnload.h"
#include "Foundation/Locks.h"
#include "platform/http/CurlGlobal.h"
#include "platform/http/Transport.h"

namespace {

struct InitState {
    ombrex::detail::Mutex mutex;
    int taken OMBREX_GUARDED_BY(mutex) =
        0;  // users of libcurl taken by NET_UTILS_Init and not yet dropped
};

// Used while static objects are destroyed at exit, when NET_UTILS_Fini runs; its destructor
// would free nothing.
ombrex::detail::KeptUntilUnload<InitState, ombrex::detail::AtUnload::Keep> g_initState;

InitState& initState() {
    return *g_initState.get();
}

}  // namespace

int NET_UTILS_Init() {
    // The library starts before any exit-time report: the transport's own user of libcurl is
    // taken here, so that the last NET_UTILS_Fini never cleans libcurl up under it.
    ombrex::http::prepare();
    InitState& state = initState();
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(state.mutex);
    if (!ombrex::http::CurlGlobal::acquire()) {
        return 0;
    }
    ++state.taken;
    return 1;
}

int NET_UTILS_Fini() {
    InitState& state = initState();
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(state.mutex);
    if (state.taken == 0) {
        return 0;
    }
    --state.taken;
    ombrex::http::CurlGlobal::release();
    return 1;
}
