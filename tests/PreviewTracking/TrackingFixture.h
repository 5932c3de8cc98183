#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/PreviewTracking/OmbrexInfoManager.h>
#include <ombrex/ReportManager/ReportManager.h>
#include "tests/support/RecordingTransport.h"

namespace ombrex {
namespace test {

// The installed client's version that the tracking tests' registry file provides.
// Longer than a string keeps in place, so that copying it allocates.
constexpr const char kInstalledVersion[] = "7.3.1.5.20417-test";
// The base address the report manager is given; the fake transport never sends anything.
constexpr const char kBaseUrl[] = "http://127.0.0.1:9/dc";

// Resets the fake transport and the callback, and hands out master keys unique to the running
// test; every key handed out is closed afterwards (subs filed without a master included), so
// nothing a test leaves behind in the process-wide registry reaches another test.
class TrackingTest : public ::testing::Test {
  protected:
    static COmbrexInfoManager& registry() {
        return Base::CSingleton<COmbrexInfoManager>::Instance();
    }
    static CReportManager& reportManager() { return Base::CSingleton<CReportManager>::Instance(); }

    void SetUp() override;
    void TearDown() override;

    // "<test name>/<suffix>", remembered for cleanup.
    std::string key(const std::string& suffix = "k");

  private:
    std::vector<std::string> keys_;
};

// True when `text` is the decimal text of a time stamp within [before, after].
::testing::AssertionResult isTimeStampWithin(const std::string& text, int64_t before,
                                             int64_t after);

}  // namespace test
}  // namespace ombrex
