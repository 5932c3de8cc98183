#pragma once

#include <curl/curl.h>

namespace ombrex::http {

// The certificates an https request trusts, one rule per TLS library:
// - OpenSSL (Linux): the CA store Debian's libcurl is built with (the system's); nothing is set
//   on the handle.
// - Schannel (Windows): the PEM bundle named by SSL_CERT_FILE when it is set and not empty, else
//   Windows' certificate store. A bundle that cannot be read fails every https request.
// The environment is read when a handle is made. Applied to every new handle; false when
// libcurl refuses it. Thread-safe.
bool applyTlsTrust(CURL* curl);

// The environment variable that names a CA bundle.
inline constexpr const char* kCaBundleVariable = "SSL_CERT_FILE";

}  // namespace ombrex::http
