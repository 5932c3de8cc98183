#include "platform/http/TlsTrust.h"

namespace ombrex::http {

// libcurl uses the CA store it was built with.
bool applyTlsTrust(CURL*) {
    return true;
}

}  // namespace ombrex::http
