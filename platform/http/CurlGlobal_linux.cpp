#include "platform/http/CurlGlobal.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "Foundation/KeptUntilUnload.h"
#include "Foundation/Locks.h"

namespace ombrex::http {
namespace {

struct State {
    detail::Mutex mutex;
    int users OMBREX_GUARDED_BY(mutex) = 0;
};

// Users come and go while static objects are destroyed at exit and while the library is
// finalised; its destructor would free nothing.
detail::KeptUntilUnload<State, detail::AtUnload::Keep> g_state;

State& state() {
    return *g_state.get();
}

// OpenSSL cleans itself up in an atexit handler registered at its first initialisation, which
// would run before the registry's exit-time reports and leave an https report to a torn-down
// library. Initialised here first, without that handler; the process's end frees it.
void initialiseTls() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace

bool CurlGlobal::acquire() {
    State& s = state();
    detail::LockGuard<detail::Mutex> lock(s.mutex);
    if (s.users == 0) {
        initialiseTls();
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return false;
        }
    }
    ++s.users;
    return true;
}

void CurlGlobal::release() {
    State& s = state();
    detail::LockGuard<detail::Mutex> lock(s.mutex);
    if (s.users == 0) {
        return;
    }
    if (--s.users == 0) {
        curl_global_cleanup();
    }
}

int CurlGlobal::users() {
    State& s = state();
    detail::LockGuard<detail::Mutex> lock(s.mutex);
    return s.users;
}

}  // namespace ombrex::http
