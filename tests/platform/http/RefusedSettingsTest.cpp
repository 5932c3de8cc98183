// Settings of the environment that are refused: each gives one Warn line with its value, escaped,
// and what is used instead, however often it is read; a value that is used gives none.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/HandlePool.h"
#include "platform/http/HttpSettings.h"
#include "platform/win32/Registry.h"
#include "tests/support/Environment.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDir.h"

namespace ombrex::test {
namespace {

// Where the settings read: each as the library reads it.
void readTimeouts() {
    http::loadSettings([](const char* name) -> const char* { return std::getenv(name); });
}
void readCaFile() {
    http::HandlePool pool(http::settings(), 0);
    EXPECT_TRUE(pool.take()) << "a new handle reads the CA file";
}
void readRegistryFile() {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_QUERY_VALUE, &key),
              ERROR_CANTREAD);
}
std::function<void()> readProxies(bool https) {
    return [https] {
        http::HandlePool pool(http::settings(), 0);
        http::HandlePool::Lease handle = pool.take();
        ASSERT_TRUE(handle);
        EXPECT_TRUE(http::useProxiesFor(*handle, https));
    };
}

struct Case {
    const char* name;
    const char* variable;
    std::string value;  // "DIR/" stands for the scratch directory
    std::function<void()> read;
    std::string warning;  // the whole line, "DIR/" as above; empty: no line
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::string kCaInstead =
    "; https requests fail, the system's certificates are not used instead";
const std::string kRegistryInstead =
    "; the registry reads as empty, so reports carry an empty \"clnver\"";
const std::string kProxyInstead = "; requests that would go through it fail, none goes around it";

std::string replaceDir(std::string text, const std::string& dir) {
    for (size_t at = text.find("DIR/"); at != std::string::npos;
         at = text.find("DIR/", at + dir.size()))
        text.replace(at, 3, dir);
    return text;
}

class RefusedSettings : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        unsetProxyVariables();
        ASSERT_TRUE(scratch_.write("empty.pem", "").size() > 0);
        ASSERT_EQ(mkfifo(scratch_.file("fifo.reg").c_str(), 0600), 0);
    }
    void TearDown() override {
        unsetEnvironment(GetParam().variable);
        unsetProxyVariables();
    }
    ScratchDir scratch_;
};

TEST_P(RefusedSettings, AreLoggedOnceAtWarnWithTheirValueAndWhatIsUsedInstead) {
    const Case& c = GetParam();
    setEnvironment(c.variable, replaceDir(c.value, scratch_.path()));
    LogCapture log;
    c.read();
    c.read();  // read again with the same value: nothing more
    std::vector<std::string> warnings;
    for (const LogLine& line : log.lines()) {
        if (line.level == "WARN")
            warnings.push_back(line.message);
        else
            EXPECT_EQ(line.message.find(c.variable), std::string::npos) << line.message;
    }
    if (c.warning.empty()) {
        EXPECT_TRUE(warnings.empty()) << warnings[0];
    } else {
        EXPECT_EQ(warnings, std::vector<std::string>{replaceDir(c.warning, scratch_.path())});
    }
}

const std::string kLong(5000, '7');

INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedSettings,
    ::testing::Values(
        Case{"TotalTimeout", "OMBREX_HTTP_TIMEOUT_MS", "soon", &readTimeouts,
             "OMBREX_HTTP_TIMEOUT_MS=\"soon\" is not used: not a positive whole number of "
             "milliseconds; using 5000"},
        Case{"ConnectTimeoutWithControls", "OMBREX_HTTP_CONNECT_TIMEOUT_MS", "-1\x1b[2J\r\n",
             &readTimeouts,
             "OMBREX_HTTP_CONNECT_TIMEOUT_MS=\"-1\\x1B[2J\\r\\n\" is not used: not a positive "
             "whole number of milliseconds; using 2000"},
        Case{"LongTimeoutCut", "OMBREX_HTTP_TIMEOUT_MS", kLong, &readTimeouts,
             "OMBREX_HTTP_TIMEOUT_MS=\"" + kLong.substr(0, 4096) +
                 "... (5000 bytes)\" is not used: not a positive whole number of milliseconds; "
                 "using 5000"},
        Case{"ValidTimeout", "OMBREX_HTTP_TIMEOUT_MS", "900", &readTimeouts, ""},
        Case{"MissingCaFile", "OMBREX_HTTP_CA_FILE", "DIR/missing.pem", &readCaFile,
             "OMBREX_HTTP_CA_FILE=\"DIR/missing.pem\" is not used: it cannot be opened (No such "
             "file or directory)" +
                 kCaInstead},
        Case{"CaFileADirectory", "OMBREX_HTTP_CA_FILE", "DIR/", &readCaFile,
             "OMBREX_HTTP_CA_FILE=\"DIR/\" is not used: it cannot be read (Is a directory)" +
                 kCaInstead},
        Case{"EmptyCaFile", "OMBREX_HTTP_CA_FILE", "DIR/empty.pem", &readCaFile,
             "OMBREX_HTTP_CA_FILE=\"DIR/empty.pem\" is not used: the file is empty" + kCaInstead},
        Case{"MissingRegistryFile", "OMBREX_REGISTRY_FILE", "DIR/missing.reg", &readRegistryFile,
             "OMBREX_REGISTRY_FILE=\"DIR/missing.reg\" is not used: it cannot be opened (No "
             "such file or directory)" +
                 kRegistryInstead},
        Case{"RegistryFileAFifo", "OMBREX_REGISTRY_FILE", "DIR/fifo.reg", &readRegistryFile,
             "OMBREX_REGISTRY_FILE=\"DIR/fifo.reg\" is not used: it is not a regular file" +
                 kRegistryInstead},
        Case{"HttpProxyOfAnotherScheme", "http_proxy", "ftp://proxy.example:21", readProxies(false),
             "http_proxy=\"ftp://proxy.example:21\" is not used: libcurl has no proxy of the "
             "scheme \"ftp\"" +
                 kProxyInstead},
        Case{"HttpsProxyWithABadPort", "HTTPS_PROXY", "http://proxy.example:99999",
             readProxies(true),
             "HTTPS_PROXY=\"http://proxy.example:99999\" is not used: libcurl cannot read it "
             "as a proxy address (Port number was not a decimal number between 0 and 65535)" +
                 kProxyInstead},
        Case{"AllProxyForHttp", "all_proxy", "gopher://proxy.example", readProxies(false),
             "all_proxy=\"gopher://proxy.example\" is not used: libcurl has no proxy of the "
             "scheme \"gopher\"" +
                 kProxyInstead},
        Case{"ProxyWithoutScheme", "http_proxy", "proxy.example:3128", readProxies(false), ""},
        Case{"SocksProxy", "all_proxy", "SOCKS5H://127.0.0.1:9", readProxies(true), ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A refusal is told again once the setting was used in between, or for another value.
TEST(RefusedSetting, IsLoggedAgainAfterAnAcceptedValueOrForAnother) {
    const char* const name = http::kTotalTimeoutVariable;
    LogCapture log;
    for (const char* value : {"soon", "soon", "900", "soon", "later", "later"}) {
        setEnvironment(name, value);
        readTimeouts();
    }
    unsetEnvironment(name);
    std::vector<std::string> refused;
    for (const LogLine& line : log.lines()) {
        if (line.level == "WARN")
            refused.push_back(line.message.substr(0, line.message.find(" is not used")));
    }
    EXPECT_EQ(refused, (std::vector<std::string>{"OMBREX_HTTP_TIMEOUT_MS=\"soon\"",
                                                 "OMBREX_HTTP_TIMEOUT_MS=\"soon\"",
                                                 "OMBREX_HTTP_TIMEOUT_MS=\"later\""}));
}

}  // namespace
}  // namespace ombrex::test
