// The host identifier: MAC address text, else the computer name, from the hardware signature.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrex/ReportManager/ReportManager.h>
#include "ReportManager/ReportManagerPeer.h"
#include "tests/support/FakeHardwareSignature.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingTransport.h"

namespace ombrex {
namespace test {
namespace {

constexpr const char kMacAtCreation[] = "0A-1B-2C-3D-4E-5F";

// Creates the report manager before any test runs, with a MAC text of its own.
class ManagerCreatedFirst : public ::testing::Environment {
  public:
    void SetUp() override {
        FakeHardwareSignature::reset();
        FakeHardwareSignature::setMac(kMacAtCreation);
        Base::CSingleton<CReportManager>::Instance();
        FakeHardwareSignature::reset();
    }
};

::testing::Environment* const managerCreatedFirst =
    ::testing::AddGlobalTestEnvironment(new ManagerCreatedFirst);

std::string repeated(const std::string& unit, size_t length) {
    std::string text;
    while (text.size() < length)
        text += unit;
    return text.substr(0, length);
}

TEST(HostIdentityAtCreationTest, ManagerKeepsTheIdentifierItGotWhenCreated) {
    EXPECT_EQ(ReportManagerPeer::cpuId(), kMacAtCreation);
    // Changing what the library says later changes nothing: the identifier is fixed.
    FakeHardwareSignature::setMac("FF-FF-FF-FF-FF-FF");
    RecordingTransport::reset();
    ReportManagerPeer::manager().initManager("http://127.0.0.1:6");
    ReportManagerPeer::manager().reportDCLog({}, DCLogVideoPreviewSub);
    EXPECT_EQ(RecordingTransport::addresses(),
              std::vector<std::string>{std::string("http://127.0.0.1:6/statistics.do?systemName="
                                                   "6917_video_preview_sub&cpuId=") +
                                       kMacAtCreation});
    EXPECT_EQ(FakeHardwareSignature::macCalls(), 0) << "asked once, at creation";
    FakeHardwareSignature::reset();
}

// The texts the library gives and the identifier made from them.
struct IdentityCase {
    const char* name;
    std::string mac;
    std::string computerName;
    Overlong overlong;
    std::string expected;
    int computerNameCalls;
};

// Names the case in test output.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class HostIdentityTest : public ::testing::TestWithParam<IdentityCase> {
  protected:
    void SetUp() override { FakeHardwareSignature::reset(); }
    void TearDown() override { FakeHardwareSignature::reset(); }
};

TEST_P(HostIdentityTest, MacTextElseComputerName) {
    const IdentityCase& c = GetParam();
    FakeHardwareSignature::setMac(c.mac);
    FakeHardwareSignature::setComputerName(c.computerName);
    FakeHardwareSignature::setOverlong(c.overlong);
    LogCapture capture;

    std::string cpuId = "previous text that is longer than any of the identifiers below";
    ReportManagerPeer::getCpuId(cpuId);

    EXPECT_EQ(cpuId, c.expected);
    EXPECT_LE(cpuId.size(), 63u);
    EXPECT_EQ(FakeHardwareSignature::macCalls(), 1);
    EXPECT_TRUE(FakeHardwareSignature::macBufferWasZeroed()) << "the buffer is cleared first";
    EXPECT_EQ(FakeHardwareSignature::computerNameCalls(), c.computerNameCalls);

    const std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "INFO");
    EXPECT_EQ(lines[0].message, "GetMacId = " + c.expected);
}

const std::string k63 = repeated("0123456789ABCDEF", 63);
const std::string k64 = repeated("0123456789ABCDEF", 64);
const std::string k100 = repeated("abcdefghij", 100);

INSTANTIATE_TEST_SUITE_P(
    Texts, HostIdentityTest,
    ::testing::Values(IdentityCase{"MacGiven", "00-00-5E-00-53-2A", "host-1", Overlong::Cut,
                                   "00-00-5E-00-53-2A", 0},
                      IdentityCase{"MacUsedUnchanged", " mac text, any form ", "host-1",
                                   Overlong::Cut, " mac text, any form ", 0},
                      IdentityCase{"EmptyMacGivesComputerName", "", "workstation-7", Overlong::Cut,
                                   "workstation-7", 1},
                      IdentityCase{"BothEmpty", "", "", Overlong::Cut, "", 1},
                      IdentityCase{"Mac63IsTheLongest", k63, "host-1", Overlong::Cut, k63, 0},
                      IdentityCase{"Mac100CutByTheLibrary", k100, "host-1", Overlong::Cut,
                                   k100.substr(0, 63), 0},
                      IdentityCase{"Mac64FillingTheBuffer", k64, "host-1", Overlong::FillBuffer,
                                   k64.substr(0, 63), 0},
                      IdentityCase{"Mac100FillingTheBuffer", k100, "host-1", Overlong::FillBuffer,
                                   k100.substr(0, 63), 0},
                      IdentityCase{"ComputerName63", "", k63, Overlong::Cut, k63, 1},
                      IdentityCase{"ComputerName100FillingTheBuffer", "", k100,
                                   Overlong::FillBuffer, k100.substr(0, 63), 1}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace test
}  // namespace ombrex
