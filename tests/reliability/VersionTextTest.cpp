// Hostile installed-version text from the registry: each client process reads it once, when
// its registry is created, so each case runs in a child process of its own. Both reports carry
// exactly the stored text (up to a NUL, as the registry's strings end there), every log line of
// the child stays one line.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/reliability/RegExport.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StandardErrorLog.h"
#include "tests/support/StatisticsService.h"

namespace ombrex::reliability {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

struct VersionCase {
    std::string name;
    std::u16string stored;  // the registry value's code units
    std::string reported;   // the "clnver" the service must decode
};

std::u16string ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

VersionCase plain(const std::string& name, const std::string& text) {
    return {name, ascii(text), text};
}

std::vector<VersionCase> versionCases() {
    return {
        plain("Ampersand", "5.1&x=1"),
        plain("Equals", "="),
        plain("Hash", "5.1#beta"),
        plain("Percent", "100%"),
        plain("Plus", "5.1+build"),
        plain("Question", "5.1?"),
        plain("Blanks", " 5.1  beta "),
        plain("CrLf", "5.1\r\nInjected: header"),
        plain("Empty", ""),
        plain("QueryLookalike", "a=1&b=2#frag?x=%41+y"),
        plain("PrintfDirectives", "%s%n%d"),
        // A registry string ends at its first NUL.
        {"Nul", u"5.1" + std::u16string(1, u'\0') + u"hidden", "5.1"},
        // A lone surrogate is no character: it becomes U+FFFD.
        {"LoneSurrogate", u"5." + std::u16string(1, char16_t(0xD800)) + u"1",
         "5.\xef\xbf\xbd"
         "1"},
        {"NonAscii", u"\u7248\u672c 5 \u00dc", "\xe7\x89\x88\xe6\x9c\xac 5 \xc3\x9c"},
    };
}

class VersionTextTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(collector_.start()); }
    void TearDown() override { collector_.stop(); }

    // Runs a client whose registry holds `version.stored`; checks both of its reports.
    void expectReported(const VersionCase& version) {
        SCOPED_TRACE(version.name);
        collector_.clearRequests();
        const std::string file =
            directory_.write(version.name + ".reg", versionExport(version.stored));
        // The child logs to standard error: no log configuration of the tests.
        const test::ChildResult child =
            test::runChild(OMBREX_RELIABILITY_VERSION_CHILD, {collector_.baseUrl()},
                           {{"OMBREX_REGISTRY_FILE", file}, {"OMBREX_LOG_CONFIG", std::nullopt}},
                           std::chrono::seconds(60));
        const std::string errStart = child.err.substr(0, 3000);
        ASSERT_TRUE(child.finished && child.exited && child.exitCode == 0) << errStart;

        const std::vector<ReceivedRequest> requests = collector_.requests();
        ASSERT_THAT(requests, SizeIs(2u)) << errStart;
        EXPECT_EQ(paramKeys(requests[0]), subReportKeys());
        EXPECT_EQ(paramKeys(requests[1]), masterReportKeys());
        for (const ReceivedRequest& request : requests) {
            EXPECT_EQ(param(request, "clnver"), version.reported) << request.target;
        }
        expectOneLinePerMessage(child.err);
    }

    // Every line the child wrote is a message of its own, and there is one address line and one
    // accepted verdict per report.
    static void expectOneLinePerMessage(const std::string& err) {
        EXPECT_THAT(test::malformedLines(err), IsEmpty()) << err.substr(0, 2000);
        int addresses = 0;
        int accepted = 0;
        for (const std::string& line : test::linesOf(err)) {
            addresses += line.find(" - DCLog report info: ") != std::string::npos ? 1 : 0;
            accepted += line.find(" - dcLogInfo ret: 1, ") != std::string::npos &&
                                line.size() > 16 &&
                                line.compare(line.size() - 16, 16, ", info: accepted") == 0
                            ? 1
                            : 0;
        }
        EXPECT_EQ(addresses, 2) << err.substr(0, 2000);
        EXPECT_EQ(accepted, 2) << err.substr(0, 2000);
    }

    test::StatisticsService collector_;
    test::ScratchDir directory_;
};

TEST_F(VersionTextTest, HostileVersionTextArrivesExactly) {
    for (const VersionCase& version : versionCases()) {
        expectReported(version);
    }
}

// Both reports carry the version: over libcurl's 1 MiB request limit, neither can go out as a
// GET. The client still exits cleanly, each report logged with its failed verdict on one line,
// and each line shows at most 64 KiB of the 3 MiB address.
TEST_F(VersionTextTest, MebibyteVersionTextIsRefusedWholeNeverCut) {
    const std::string file =
        directory_.write("Mebibyte.reg", versionExport(std::u16string(1u << 20, u'&')));
    const test::ChildResult child =
        test::runChild(OMBREX_RELIABILITY_VERSION_CHILD, {collector_.baseUrl()},
                       {{"OMBREX_REGISTRY_FILE", file}, {"OMBREX_LOG_CONFIG", std::nullopt}},
                       std::chrono::seconds(60));
    ASSERT_TRUE(child.finished && child.exited && child.exitCode == 0) << child.err.substr(0, 3000);
    EXPECT_THAT(collector_.requests(), IsEmpty());
    EXPECT_EQ(test::countOccurrences(child.err, " - dcLogInfo ret: 0, "), 2u)
        << child.err.substr(0, 2000);
    EXPECT_THAT(test::malformedLines(child.err), IsEmpty()) << child.err.substr(0, 2000);
    EXPECT_LT(child.err.size(), 6u * (64u << 10) + 4096u);
    // Three lines per report (address, verdict, warning), each address cut and followed by its
    // length.
    const std::regex cut(R"(\.\.\. \([0-9]+ bytes\)(, info: |$))");
    size_t cutLines = 0;
    for (const std::string& line : test::linesOf(child.err))
        cutLines += std::regex_search(line, cut) ? 1 : 0;
    EXPECT_EQ(cutLines, 6u) << child.err.substr(0, 2000);
}

}  // namespace
}  // namespace ombrex::reliability
