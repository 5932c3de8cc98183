#include "platform/http/TlsTrust.h"

#include <cstdlib>

namespace ombrex::http {

// Schannel verifies against Windows' store unless given a bundle. Wine's store accepts what a
// real Windows would refuse (a self-signed certificate, a wrong host name), so tests under Wine
// name their own bundle.
bool applyTlsTrust(CURL* curl) {
    const char* bundle = std::getenv(kCaBundleVariable);
    if (bundle == nullptr || *bundle == '\0')
        return true;
    return curl_easy_setopt(curl, CURLOPT_CAINFO, bundle) == CURLE_OK;
}

}  // namespace ombrex::http
