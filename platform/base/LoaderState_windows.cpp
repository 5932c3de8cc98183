#include "platform/base/LoaderState.h"

#include <atomic>

#include "platform/win32/WinTypes.h"

namespace {

std::atomic<bool> g_detaching{false};

}  // namespace

// The DLL's entry point as the C runtime calls it: on DLL_PROCESS_DETACH before it runs the
// static destructors, so the flag is up for all of them.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH)
        g_detaching.store(true);
    return TRUE;
}

namespace Base {
namespace details {

bool libraryDetaching() {
    return g_detaching.load();
}

}  // namespace details
}  // namespace Base
