#include "platform/http/CurlGlobal.h"

#include <type_traits>

#include <curl/curl.h>

#include "platform/win32/WinTypes.h"

namespace ombrex::http {
namespace {

// A slim reader/writer lock needs no destructor (std::mutex has one with MinGW's threads), so
// the state stays usable while static objects are destroyed at exit and leaves nothing behind
// when the library is unloaded.
struct State {
    SRWLOCK lock = SRWLOCK_INIT;
    int users = 0;
};

State& state() {
    static_assert(std::is_trivially_destructible<State>::value, "no exit-time destructor");
    static State s;
    return s;
}

class Hold {
  public:
    explicit Hold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~Hold() { ReleaseSRWLockExclusive(&lock_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    SRWLOCK& lock_;
};

}  // namespace

// Schannel, Windows' own TLS, keeps no exit handler of its own in the process: unlike OpenSSL
// on Linux, nothing needs initialising before libcurl.
bool CurlGlobal::acquire() {
    State& s = state();
    Hold hold(s.lock);
    if (s.users == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return false;
    }
    ++s.users;
    return true;
}

void CurlGlobal::release() {
    State& s = state();
    Hold hold(s.lock);
    if (s.users == 0) {
        return;
    }
    if (--s.users == 0) {
        curl_global_cleanup();
    }
}

int CurlGlobal::users() {
    State& s = state();
    Hold hold(s.lock);
    return s.users;
}

}  // namespace ombrex::http
