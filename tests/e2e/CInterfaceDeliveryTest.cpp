// The C interface of the shared library against a loopback statistics service of the tests': a
// serial and an SDK identifier holding NUL bytes arrive exactly as given, and the key, which holds
// one too, is never sent.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/ombrex_c.h>

#include "tests/e2e/E2eSettings.h"
#include "tests/support/ReceivedReports.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::e2e {
namespace {

using namespace ombrex::test;

TEST(CInterfaceDeliveryTest, NulBytesReachTheServiceExactly) {
    useTestEnvironment();
    test::StatisticsService collector;
    ASSERT_TRUE(collector.start());
    const std::string base = collector.baseUrl();
    ASSERT_EQ(ombrex_report_manager_init(base.data(), base.size()), OMBREX_OK);

    const std::string key = uniqueKey(std::string("c\0key", 5));
    const std::string serial("CAM-A1-\0-000123", 15);
    const std::string sdk("sdk-\x00-7f3a\x00", 11);
    ASSERT_EQ(ombrex_add_master(key.data(), key.size(), 1, nullptr), OMBREX_OK);
    ASSERT_EQ(ombrex_update_base(key.data(), key.size(), serial.data(), serial.size(), 2, 1),
              OMBREX_OK);
    ASSERT_EQ(ombrex_add_sub(key.data(), key.size(), sdk.data(), sdk.size(), 11, 0, nullptr),
              OMBREX_OK);
    ASSERT_EQ(ombrex_report_master(key.data(), key.size()), OMBREX_OK);

    const std::vector<ReceivedRequest> requests = collector.requests();
    collector.stop();
    const auto subs = reportsTo(requests, "6917_video_preview_sub");
    const auto masters = reportsTo(requests, "6917_video_preview_master");
    ASSERT_EQ(subs.size(), 1u);
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(valueOf(subs[0], "sdkuuid"), sdk);
    EXPECT_EQ(valueOf(masters[0], "sn"), serial);
    for (const ReceivedRequest& request : requests) {
        for (const std::string& name : paramKeys(request))
            EXPECT_EQ(valueOf(request, name).find("c\0key", 0, 5), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace ombrex::e2e
