#include "platform/http/CurlGlobal.h"

#include <mutex>

#include <curl/curl.h>

namespace ombrex::http {
namespace {

struct State {
    std::mutex mutex;
    int users = 0;
};

// Never destroyed: users may come and go while static objects are being destroyed at exit.
State& state() {
    static State* const kState = new State();
    return *kState;
}

}  // namespace

bool CurlGlobal::acquire() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.users == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return false;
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
