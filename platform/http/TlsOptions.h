#pragma once

#include <curl/curl.h>

#include "platform/http/HttpSettings.h"

namespace ombrex::http {

// How an https service's certificate revocation is checked where libcurl's TLS checks it
// (Schannel, on Windows): "best-effort" (the default) refuses a certificate listed as revoked
// but accepts one whose revocation cannot be checked (no list named, the list unreachable);
// "strict" refuses that one too. Read whenever a connection handle is made.
inline constexpr const char* kRevocationVariable = "OMBREX_HTTP_REVOCATION";

// libcurl's CURLOPT_SSL_OPTIONS for a value of that variable (null when it is not set): unset,
// empty and "best-effort" give CURLSSLOPT_REVOKE_BEST_EFFORT, "strict" gives 0, and any other
// value gives the default with one log line naming it.
long sslOptionsFor(const char* revocation);

// How an option of a number is given to libcurl: curl_easy_setopt, or a test's recorder.
using SetLongOption = CURLcode (*)(CURL*, CURLoption, long);
CURLcode setLongOption(CURL* curl, CURLoption option, long value);

// Sets the handle's TLS options from the environment, as read through `lookup`; false when
// libcurl refuses one.
bool applyTlsOptions(CURL* curl, const EnvironmentLookup& lookup,
                     SetLongOption set = &setLongOption);

}  // namespace ombrex::http
