// A report whose exchange runs out of memory, at each of its allocations in turn (the library's
// and libcurl's): that one report is dropped with its Warn line, the back-off stays closed, and
// every later report is sent and accepted as if nothing had happened.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include <ombrex/Records/IChart.h>
#include <ombrex/ReportManager/ReportManager.h>

#include "platform/commlayer/ConnectionBackoff.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::reliability {
namespace {

using Base::CSingleton;

constexpr char kWarningStart[] = "DCLog report not accepted: table 6917_video_preview_master, ";

bool g_curlFailed = false;  // the armed failure was one of libcurl's allocations

// libcurl's allocations, counted and failed as operator new's are.
bool curlMayAllocate() {
    if (test::mayAllocate())
        return true;
    g_curlFailed = true;
    return false;
}
void* curlMalloc(size_t size) {
    return curlMayAllocate() ? std::malloc(size) : nullptr;
}
void curlFree(void* block) {
    std::free(block);
}
void* curlRealloc(void* block, size_t size) {
    return curlMayAllocate() ? std::realloc(block, size) : nullptr;
}
char* curlStrdup(const char* text) {
    return curlMayAllocate() ? strdup(text) : nullptr;
}
void* curlCalloc(size_t count, size_t size) {
    return curlMayAllocate() ? std::calloc(count, size) : nullptr;
}

std::vector<std::string> warnings(const std::vector<test::LogLine>& lines) {
    std::vector<std::string> found;
    for (const test::LogLine& line : lines) {
        if (line.level == "WARN")
            found.push_back(line.message);
    }
    return found;
}

// How the reports whose allocations fail follow each other.
struct Sweep {
    const char* name;
    // An ordinary report before each failing one, which must be accepted: each failing report
    // then starts on a kept-alive connection, so the n-th run fails the n-th allocation of the
    // same exchange. Without it, each starts where the last failure left the handle (a new
    // connection, a new handle).
    bool ordinaryBetween;
    // The report is the client's own reportDCLog call, which passes the failure on, instead of
    // a holder's release, which must drop the report.
    bool clientsOwnCall;
};

void PrintTo(const Sweep& sweep, std::ostream* os) {
    *os << sweep.name;
}

class FailedReportAllocation : public ::testing::TestWithParam<Sweep> {
  protected:
    static void SetUpTestSuite() {
        // Before the library's first request, which would initialise libcurl with malloc.
        ASSERT_EQ(curl_global_init_mem(CURL_GLOBAL_DEFAULT, &curlMalloc, &curlFree, &curlRealloc,
                                       &curlStrdup, &curlCalloc),
                  CURLE_OK);
        // The service's threads allocate while a report is sent: only this thread's count.
        test::countThisThreadOnly(true);
    }

    void SetUp() override {
        ASSERT_TRUE(service_.start());
        reports_.initManager(service_.baseUrl());
    }
    void TearDown() override { service_.stop(); }

    // A closed preview that the test still holds: letting go of it makes its report.
    std::shared_ptr<struTackStreamMaster> closedAndHeld(const std::string& key) {
        std::shared_ptr<struTackStreamMaster> master = registry_.addMaster(key, 1);
        registry_.updateBase(key, "CAM-A1-000123", 2, 1);
        registry_.reportMaster(key);
        return master;
    }

    // Sends `count` ordinary reports: each must reach the service and be accepted.
    void expectAccepted(const std::string& keys, int count) {
        log_.clear();
        const size_t before = service_.requests().size();
        for (int i = 0; i < count; ++i)
            closedAndHeld(keys + "-" + std::to_string(i)).reset();
        EXPECT_EQ(service_.requests().size(), before + static_cast<size_t>(count));
        const std::vector<std::string> warned = warnings(log_.lines());
        EXPECT_TRUE(warned.empty()) << warned.size() << " not accepted, the first: " << warned[0];
        int answered = 0;
        for (const test::LogLine& line : log_.lines())
            answered += line.message.rfind("dcLogInfo ret: 1, ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(answered, count);
        EXPECT_EQ(commlayer::reportBackoff().window(), std::chrono::milliseconds(0));
    }

    test::StatisticsService service_;
    CReportManager& reports_ = CSingleton<CReportManager>::Instance();
    COmbrexInfoManager& registry_ = CSingleton<COmbrexInfoManager>::Instance();
    test::LogCapture log_;  // after the library has set its log up (and read its configuration)
};

TEST_P(FailedReportAllocation, DropsThatReportAloneWithItsWarning) {
    // A kept-alive connection, and a handle whose last exchange was an HTTP 200.
    expectAccepted("warm-up", 1);
    ASSERT_FALSE(HasFailure());

    int failedRuns = 0;
    int dropped = 0;
    int ofLibcurl = 0;
    int passedOn = 0;  // runs whose failure reached the caller
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        if (GetParam().ordinaryBetween) {
            expectAccepted("before-" + std::to_string(n), 1);
            if (HasFailure())
                break;
        }
        std::shared_ptr<struTackStreamMaster> master =
            closedAndHeld("preview-" + std::to_string(n));
        const std::vector<std::shared_ptr<protocol::IChart>> records{master->record};
        log_.clear();
        const size_t before = service_.requests().size();
        g_curlFailed = false;
        bool threw = false;
        test::failAllocation(n);
        try {
            if (GetParam().clientsOwnCall)
                reports_.reportDCLog(records, DCLogVideoPreviewMaster);
            else
                master.reset();  // the report
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failed = test::allocationFailed();
        test::failAllocation(0);
        EXPECT_TRUE(!threw || GetParam().clientsOwnCall) << "a holder's release threw";
        if (!failed)
            break;
        ++failedRuns;
        ofLibcurl += g_curlFailed ? 1 : 0;
        const std::vector<std::string> warned = warnings(log_.lines());
        const bool received = service_.requests().size() > before;
        // The client's own call that fails tells the client alone. Otherwise either the failure
        // did not cost the report (it was sent and accepted), or the report has one warning.
        if (threw) {
            ++dropped;
            ++passedOn;
            EXPECT_TRUE(warned.empty()) << warned[0];
        } else if (!warned.empty() || !received) {
            ++dropped;
            ASSERT_EQ(warned.size(), 1u) << (warned.empty() ? "" : warned[1]);
            EXPECT_EQ(warned[0].rfind(kWarningStart, 0), 0u) << warned[0];
        }
        EXPECT_EQ(commlayer::reportBackoff().window(), std::chrono::milliseconds(0))
            << "a failure of the library's own counted as the service's: "
            << (warned.empty() ? "" : warned[0]);
        if (HasFailure())
            break;
    }
    EXPECT_GT(failedRuns, 40);
    EXPECT_GT(dropped, 0);
    EXPECT_GT(ofLibcurl, 0) << "no allocation of libcurl's was failed";
    if (GetParam().clientsOwnCall) {
        EXPECT_GT(passedOn, 0) << "no failure reached the client's own call";
    }

    // Nothing of the failures is left: every report after them is sent and accepted.
    expectAccepted("after", 200);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, FailedReportAllocation,
                         ::testing::Values(Sweep{"OnAKeptAliveConnection", true, false},
                                           Sweep{"OneAfterAnother", false, false},
                                           Sweep{"ClientsOwnCall", true, true}),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ombrex::reliability
