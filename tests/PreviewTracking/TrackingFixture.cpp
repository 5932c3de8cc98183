/*
 * Sets up the process and each test for work on the process-wide registry and report manager. A
 * global environment, registered during static initialization, publishes the client version once
 * before the tests run: in the Windows registry on Windows, elsewhere in an export file named by
 * an environment variable. Around each test the fixture resets the transport and callback, and
 * closes the keys that key() handed out. Keys carry the running test's name, which keeps tests
 * sharing the singletons apart.
 */
#include "tests/PreviewTracking/TrackingFixture.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include "Records/ValueForms.h"
#include "platform/base/Utf.h"
#include "platform/win32/WinTypes.h"
#include "tests/support/Environment.h"
#include "tests/support/ScratchDir.h"

namespace ombrex {
namespace test {
namespace {

// Each base ends in a backslash, so the product code can be appended directly.
constexpr const char* kUninstallBases[] = {
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"};

#if defined(_WIN32)
// Writes the installed client's uninstall entry into the registry, under both uninstall paths,
// before any test creates the registry. Left in place: test programs running at once share the
// prefix's registry, and every one writes the same value.
class InstalledVersionEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::wstring version = Base::UTF8ToWide(kInstalledVersion);
        for (const char* base : kUninstallBases) {
            const std::wstring path =
                Base::UTF8ToWide(std::string(base) + OMBREX_CLIENT_PRODUCT_CODE);
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                      KEY_SET_VALUE, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            // REG_SZ data is sized in bytes and includes the terminator: 18 characters plus one,
            // at two bytes each, make 38.
            const LONG set = RegSetValueExW(
                key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
            // Closed before the result is checked, because a failing ASSERT returns at once and
            // would leave the handle open.
            RegCloseKey(key);
            ASSERT_EQ(set, ERROR_SUCCESS);
        }
    }
};
#else
// Points the registry at a registry export holding the installed client's uninstall entry,
// under both uninstall paths, before any test creates the registry.
class InstalledVersionEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::string code = OMBREX_CLIENT_PRODUCT_CODE;
        std::ostringstream out;
        out << "Windows Registry Editor Version 5.00\r\n\r\n";
        for (const char* base : kUninstallBases) {
            out << "[HKEY_LOCAL_MACHINE\\" << base << code << "]\r\n"
                << "\"DisplayVersion\"=\"" << kInstalledVersion << "\"\r\n\r\n";
        }
        dir_.emplace();
        setEnvironment("OMBREX_REGISTRY_FILE", dir_->write("tracking.reg", out.str()));
    }
    void TearDown() override { dir_.reset(); }

  private:
    // Held as a member so the directory lasts from SetUp to TearDown while tests may read the
    // file.
    std::optional<ScratchDir> dir_;
};
#endif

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
        // Gives a key that has only subs a master, so that the next call can close it. For a key
        // still open the call is refused and changes nothing.
        registry().addMaster(k, 0);
        registry().reportMaster(k);
    }
    keys_.clear();
    registry().setCallBack(nullptr, nullptr);
}

std::string TrackingTest::key(const std::string& suffix) {
    // The test info is null when no test is running, so key() may be called only from within one.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string k = std::string(info->test_suite_name()) + "." + info->name() + "/" + suffix;
    keys_.push_back(k);
    return k;
}

::testing::AssertionResult isTimeStampWithin(const std::string& text, int64_t before,
                                             int64_t after) {
    // Checked before parsing, so empty text, a sign or a stray space fails here with its own
    // message.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return ::testing::AssertionFailure() << "\"" << text << "\" is no time stamp";
    }
    const int64_t value = protocol::decimalToInt64(text);
    // Both bounds are inclusive, as the stamped call may begin and end within one millisecond.
    if (value < before || value > after) {
        return ::testing::AssertionFailure()
               << text << " is outside [" << before << ", " << after << "]";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test
}  // namespace ombrex
