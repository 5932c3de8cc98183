#pragma once

#include <chrono>

namespace ombrex::e2e {

// The HTTP time-outs the end-to-end tests run with. CTest puts them in each test's environment
// (OMBREX_HTTP_CONNECT_TIMEOUT_MS, OMBREX_HTTP_TIMEOUT_MS); useTestEnvironment() fills them in
// when a test program is run by hand.
inline constexpr std::chrono::milliseconds kConnectTimeout{OMBREX_E2E_CONNECT_TIMEOUT_MS};
inline constexpr std::chrono::milliseconds kTotalTimeout{OMBREX_E2E_TOTAL_TIMEOUT_MS};
// What a bounded call may take beyond its time-out on a busy or sanitised machine.
inline constexpr std::chrono::milliseconds kMargin{1500};
// How long reports are held back after the first one that got no answer.
inline constexpr std::chrono::milliseconds kFirstBackoffWindow{1000};

// The installed client's version in the registry export the tests run with
// (OMBREX_REGISTRY_FILE).
inline constexpr char kClientVersion[] = OMBREX_E2E_CLIENT_VERSION;

// Sets the variables above that the environment lacks. Call before the registry is first
// obtained and before the first report of the process (both read them once). Not thread-safe.
void useTestEnvironment();

}  // namespace ombrex::e2e
