#include "platform/http/TlsOptions.h"

#include <cstring>

#include "platform/base/Log.h"

namespace ombrex::http {

long sslOptionsFor(const char* revocation) {
    if (revocation != nullptr && std::strcmp(revocation, "strict") == 0)
        return 0;
    if (revocation != nullptr && *revocation != '\0' && std::strcmp(revocation, "best-effort") != 0)
        OMBREX_LOG_INFO("%s=\"%s\" is neither \"best-effort\" nor \"strict\"; using best-effort",
                        kRevocationVariable, revocation);
    return CURLSSLOPT_REVOKE_BEST_EFFORT;
}

CURLcode setLongOption(CURL* curl, CURLoption option, long value) {
    return curl_easy_setopt(curl, option, value);
}

bool applyTlsOptions(CURL* curl, const EnvironmentLookup& lookup, SetLongOption set) {
    return set(curl, CURLOPT_SSL_OPTIONS, sslOptionsFor(lookup(kRevocationVariable))) == CURLE_OK;
}

}  // namespace ombrex::http
