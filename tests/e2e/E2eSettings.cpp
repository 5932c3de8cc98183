#include "tests/e2e/E2eSettings.h"

#include <cstdlib>
#include <string>

namespace ombrex::e2e {

void useTestEnvironment() {
    // setenv with 0 keeps what CTest (or the caller) has set.
    setenv("OMBREX_HTTP_CONNECT_TIMEOUT_MS", std::to_string(kConnectTimeout.count()).c_str(), 0);
    setenv("OMBREX_HTTP_TIMEOUT_MS", std::to_string(kTotalTimeout.count()).c_str(), 0);
    setenv("OMBREX_REGISTRY_FILE", OMBREX_E2E_REGISTRY_FILE, 0);
}

}  // namespace ombrex::e2e
