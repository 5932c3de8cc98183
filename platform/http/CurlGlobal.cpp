#include "platform/http/CurlGlobal.h"

#include <mutex>

#include <type_traits>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace ombrex::http {
namespace {

struct State {
    std::mutex mutex;
    int users = 0;
};

// Trivially destructible: users may come and go while static objects are being destroyed at
// exit, and nothing is left behind when the library is unloaded.
State& state() {
    static_assert(std::is_trivially_destructible<State>::value, "no exit-time destructor");
    static State s;
    return s;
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
    std::lock_guard<std::mutex> lock(s.mutex);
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
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.users == 0) {
        return;
    }
    if (--s.users == 0) {
        curl_global_cleanup();
    }
}

int CurlGlobal::users() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.users;
}

}  // namespace ombrex::http
