#include "platform/http/CurlGlobal.h"

#include <type_traits>

#include <curl/curl.h>

#include "Foundation/Locks.h"
#include "Foundation/StaticMutex.h"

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

}  // namespace

// Schannel, Windows' own TLS, keeps no exit handler of its own in the process: unlike OpenSSL
// on Linux, nothing needs initialising before libcurl.
bool CurlGlobal::acquire() {
    State& s = state();
    detail::LockGuard<detail::StaticMutex> lock(s.mutex);
    if (s.users == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return false;
    }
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
