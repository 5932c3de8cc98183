#include "platform/http/HandleOptions.h"

#include "platform/http/HandlePool.h"

namespace ombrex::http {

// Windows has no fork: a handle is always this process's own, and libcurl keeps its sockets.
bool applySocketTracking(PooledHandle&) {
    return true;
}

void closeTrackedSockets(PooledHandle&) noexcept {}

// Schannel has no CA folder (libcurl refuses the option); given a file, it verifies against
// that file instead of Windows' certificate store.
bool applyCaFileOnly(CURL* curl, const char* caFile) {
    return curl_easy_setopt(curl, CURLOPT_CAINFO, caFile) == CURLE_OK;
}

}  // namespace ombrex::http
