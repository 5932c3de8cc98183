/*
 * Puts the tests' time-outs into the environment during static initialization and checks in a test
 * of its own that the transport took them over.
 */
#include "tests/support/TestTimeouts.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/HttpSettings.h"

namespace {

// Runs before main, so before the transport first reads its settings.
[[maybe_unused]] const bool kTimeoutsSet = [] {
    // The final 1 replaces a value inherited from the calling environment, so the tests run with
    // these time-outs.
    setenv(ombrex::http::kConnectTimeoutVariable,
           std::to_string(ombrex::test::kConnectTimeout.count()).c_str(), 1);
    setenv(ombrex::http::kTotalTimeoutVariable,
           std::to_string(ombrex::test::kTotalTimeout.count()).c_str(), 1);
    return true;
}();

TEST(HttpSettingsInUse, AreTheOnesTheEnvironmentGave) {
    const ombrex::http::Settings& used = ombrex::http::settings();
    EXPECT_EQ(used.connectTimeoutMs, ombrex::test::kConnectTimeout.count());
    EXPECT_EQ(used.totalTimeoutMs, ombrex::test::kTotalTimeout.count());
}

}  // namespace
