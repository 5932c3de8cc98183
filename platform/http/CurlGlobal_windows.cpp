#include "platform/http/CurlGlobal.h"

#include <initializer_list>
#include <type_traits>

#include <curl/curl.h>

#include "Foundation/Locks.h"
#include "Foundation/StaticMutex.h"
#include "platform/win32/WinTypes.h"

namespace ombrex::http {
namespace {

// A StaticMutex needs no destructor (std::mutex has one with MinGW's threads), so the state
// stays usable while static objects are destroyed at exit and leaves nothing behind when the
// library is unloaded.
struct State {
    detail::StaticMutex mutex;
    int users OMBREX_GUARDED_BY(mutex) = 0;
};

State& state() {
    static_assert(std::is_trivially_destructible<State>::value, "no exit-time destructor");
    static State s;
    return s;
}

// The DLLs that Schannel loads for its first https connection: its security package, the
// cryptographic provider that verifying a CA file needs, and the revocation checker. Loaded with
// libcurl and kept for the process: at exit, where the reports of previews still open may make the
// first https connection, loading a DLL is not safe (under the loader lock; Wine runs no DllMain
// for a DLL loaded during process exit, and the provider's first call then ends the process).
void keepTlsModules() {
    for (const wchar_t* name : {L"secur32.dll", L"schannel.dll", L"rsaenh.dll", L"cryptnet.dll"}) {
        HMODULE module = nullptr;
        if (LoadLibraryW(name) != nullptr)
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
}

}  // namespace

// Schannel, Windows' own TLS, keeps no exit handler of its own in the process: unlike OpenSSL
// on Linux, nothing needs initialising before libcurl; its DLLs are loaded now.
bool CurlGlobal::acquire() {
    State& s = state();
    detail::LockGuard<detail::StaticMutex> lock(s.mutex);
    if (s.users == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return false;
    }
    if (s.users == 0)
        keepTlsModules();
    ++s.users;
    return true;
}

void CurlGlobal::release() {
    State& s = state();
    detail::LockGuard<detail::StaticMutex> lock(s.mutex);
    if (s.users == 0) {
        return;
    }
    if (--s.users == 0) {
        curl_global_cleanup();
    }
}

int CurlGlobal::users() {
    State& s = state();
    detail::LockGuard<detail::StaticMutex> lock(s.mutex);
    return s.users;
}

}  // namespace ombrex::http
