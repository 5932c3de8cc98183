#include "tests/PreviewTracking/TrackingFixture.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include "Records/ValueForms.h"
#include "tests/support/ScratchDir.h"

namespace ombrex {
namespace test {
namespace {

// Points the registry at a registry export holding the installed client's uninstall entry,
// under both uninstall paths, before any test creates the registry.
class InstalledVersionEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::string code = OMBREX_CLIENT_PRODUCT_CODE;
        std::ostringstream out;
        out << "Windows Registry Editor Version 5.00\r\n\r\n";
        for (const char* base :
             {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"}) {
            out << "[HKEY_LOCAL_MACHINE\\" << base << code << "]\r\n"
                << "\"DisplayVersion\"=\"" << kInstalledVersion << "\"\r\n\r\n";
        }
        dir_.emplace();
        setenv("OMBREX_REGISTRY_FILE", dir_->write("tracking.reg", out.str()).c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

  private:
    std::optional<ScratchDir> dir_;
};

::testing::Environment* const installedVersionEnvironment =
    ::testing::AddGlobalTestEnvironment(new InstalledVersionEnvironment);

}  // namespace

void TrackingTest::SetUp() {
    RecordingTransport::reset();
    reportManager().initManager(kBaseUrl);
    registry().setCallBack(nullptr, nullptr);
}

void TrackingTest::TearDown() {
    for (const std::string& k : keys_) {
        registry().addMaster(k, 0);
        registry().reportMaster(k);
    }
    keys_.clear();
    registry().setCallBack(nullptr, nullptr);
}

std::string TrackingTest::key(const std::string& suffix) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string k = std::string(info->test_suite_name()) + "." + info->name() + "/" + suffix;
    keys_.push_back(k);
    return k;
}

::testing::AssertionResult isTimeStampWithin(const std::string& text, int64_t before,
                                             int64_t after) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return ::testing::AssertionFailure() << "\"" << text << "\" is no time stamp";
    }
    const int64_t value = protocol::decimalToInt64(text);
    if (value < before || value > after) {
        return ::testing::AssertionFailure()
               << text << " is outside [" << before << ", " << after << "]";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test
}  // namespace ombrex
