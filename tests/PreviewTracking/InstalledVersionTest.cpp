#include "PreviewTracking/InstalledVersion.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "tests/support/LogCapture.h"
#include "tests/support/RegistryExport.h"

namespace ombrex {
namespace test {
namespace {

using detail::uninstallKeyPath;

// Must stay above the two paths: objects at namespace scope in one file are initialised in order
// of definition, and both paths are built from this one.
const std::string kProductCode = OMBREX_CLIENT_PRODUCT_CODE;
const std::string kPlainPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProductCode;
const std::string kWowPath =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProductCode;
const RegEncoding kEncodings[] = {RegEncoding::Utf16Le, RegEncoding::Utf8Regedit4,
                                  RegEncoding::Utf8BomV5};

// The uninstall path this machine reads: 64-bit x86 and Itanium machines keep a 32-bit
// program's entry under Wow6432Node.
std::string machineUninstallPath() {
    // If uname fails, the plain path is taken, as for a machine name not listed below.
    struct utsname names {};
    if (uname(&names) != 0)
        return kPlainPath;
    const std::string machine = names.machine;
    return (machine == "x86_64" || machine == "amd64" || machine == "ia64") ? kWowPath : kPlainPath;
}

// Ends with a line break, so that value lines can be appended directly.
std::string sectionHeader(const std::string& path) {
    return "[HKEY_LOCAL_MACHINE\\" + path + "]\n";
}

TEST(UninstallKeyPath, Wow6432NodeOnlyForX64AndItanium) {
    // Only codes 9 and 6 select the Wow6432Node path; the other rows, 0xFFFF among them, show that
    // the rest fall to the plain path.
    const struct {
        uint16_t architecture;
        const std::string& expected;
    } cases[] = {
        {9, kWowPath},    {6, kWowPath},        {0, kPlainPath},  {5, kPlainPath},
        {12, kPlainPath}, {0xFFFF, kPlainPath}, {10, kPlainPath}, {1, kPlainPath},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uninstallKeyPath(c.architecture), c.expected) << c.architecture;
    }
}

class InstalledVersionTest : public ::testing::Test {
  protected:
    // Google Test builds a new fixture for each test, so an export put in place by one test is not
    // carried over to the next through this member.
    ScopedRegistryFile files_;
};

TEST_F(InstalledVersionTest, DisplayVersionDataAndTypesGiveTheirText) {
    // The hex rows spell UTF-16 little-endian bytes: 36,00,2e,00,31,00 is "6.1". With the last 00
    // left off, the single byte 31 still counts as "1". Text ends at the first NUL, so
    // 36,00,00,00,37,00 gives "6". The pair d83d de00 becomes one four-byte UTF-8 character, while
    // d800 alone becomes the replacement character EF BF BD. hex(1) is REG_SZ; the rows of other
    // types expect empty text even where their bytes would read as a version.
    const struct {
        const char* label;
        std::string lines;  // the uninstall key's value lines
        std::string expected;
    } cases[] = {
        {"normal", R"("DisplayVersion"="6.1.2.3")", "6.1.2.3"},
        {"among other values",
         "\"DisplayName\"=\"Client\"\n\"DisplayVersion\"=\"2.0\"\n\"Publisher\"=\"Maker\"", "2.0"},
        {"name in other case", R"("displayVERSION"="3.0")", "3.0"},
        {"escapes", R"("DisplayVersion"="1.0 \"beta\" C:\\x")", "1.0 \"beta\" C:\\x"},
        {"empty data", R"("DisplayVersion"="")", ""},
        {"no bytes at all", R"("DisplayVersion"=hex(1):)", ""},
        {"no terminating NUL", R"("DisplayVersion"=hex(1):36,00,2e,00,31,00)", "6.1"},
        {"odd byte count", R"("DisplayVersion"=hex(1):36,00,2e,00,31)", "6.1"},
        {"inner NUL", R"("DisplayVersion"=hex(1):36,00,00,00,37,00,00,00)", "6"},
        {"leading NUL", R"("DisplayVersion"=hex(1):00,00,37,00,00,00)", ""},
        {"continued hex", "\"DisplayVersion\"=hex(1):37,00,2e,00,\\\n  32,00,00,00", "7.2"},
        {"surrogate pair", R"("DisplayVersion"=hex(1):31,00,3d,d8,00,de,00,00)",
         "1\xF0\x9F\x98\x80"},
        {"lone surrogate", R"("DisplayVersion"=hex(1):31,00,00,d8,00,00)", "1\xEF\xBF\xBD"},
        {"non-ASCII",
         "\"DisplayVersion\"=\"\xE7\x89\x88 7.1 \xE2\x80\x93 \xCE\xA9 \xF0\x9F\x98\x80\"",
         "\xE7\x89\x88 7.1 \xE2\x80\x93 \xCE\xA9 \xF0\x9F\x98\x80"},
        {"long", "\"DisplayVersion\"=\"" + std::string(5000, '9') + "\"", std::string(5000, '9')},
        {"REG_EXPAND_SZ", R"("DisplayVersion"=hex(2):25,00,56,00,25,00,00,00)", ""},
        {"REG_DWORD", R"("DisplayVersion"=dword:00000006)", ""},
        {"REG_MULTI_SZ", R"("DisplayVersion"=hex(7):36,00,00,00,37,00,00,00,00,00)", ""},
        {"REG_BINARY", R"("DisplayVersion"=hex:36,00,00,00)", ""},
        {"REG_QWORD", R"("DisplayVersion"=hex(b):06,00,00,00,00,00,00,00)", ""},
        {"REG_NONE", R"("DisplayVersion"=hex(0):36,00,00,00)", ""},
        {"missing value", R"("DisplayName"="Client")", ""},
        {"only a default value", R"(@="6.0")", ""},
        {"removed value", "\"DisplayVersion\"=\"1.0\"\n\"DisplayVersion\"=-", ""},
    };
    for (const auto& c : cases) {
        for (RegEncoding encoding : kEncodings) {
            SCOPED_TRACE(std::string(c.label) + " / " + encodingName(encoding));
            // The export changes on each pass within one process, so readInstalledVersion has to
            // read anew each time; a remembered result would fail at the next row with a different
            // text.
            files_.useExport(sectionHeader(machineUninstallPath()) + c.lines, encoding);
            EXPECT_EQ(readInstalledVersion(), c.expected);
        }
    }
}

TEST_F(InstalledVersionTest, MissingKeyOrRegistryGivesEmptyText) {
    EXPECT_EQ(readInstalledVersion(), "");  // no registry file at all

    const std::string other =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{00000000-0000-0000-0000-"
        "000000000000}";
    // Two keys that come close, each with its own version: one under the plain Uninstall path and
    // one a child of the path this machine reads. A result of 9.9 or 8.8 would tell which was
    // wrongly taken.
    files_.useExport(sectionHeader(other) + "\"DisplayVersion\"=\"9.9\"\n" +
                         sectionHeader(machineUninstallPath() + "\\Child") +
                         "\"DisplayVersion\"=\"8.8\"",
                     RegEncoding::Utf16Le);
    EXPECT_EQ(readInstalledVersion(), "");
}

// An empty version comes with one line that says why; a version found with none.
TEST_F(InstalledVersionTest, EmptyVersionIsLoggedOnceWithItsReason) {
    const std::string section = sectionHeader(machineUninstallPath());
    const struct {
        const char* label;
        std::string file;  // empty: an export of `body`
        std::string body;
        const char* reason;  // null: no line
        bool refused;        // the file's setting is refused too: its Warn line comes first
    } cases[] = {
        {"version", "", section + R"("DisplayVersion"="6.1")", nullptr, false},
        {"empty version", "", section + R"("DisplayVersion"="")", "has no DisplayVersion text",
         false},
        {"no version value", "", section + R"("DisplayName"="Client")",
         "has no DisplayVersion text", false},
        {"no uninstall key", "", sectionHeader("SOFTWARE\\Other"), "no key HKEY_LOCAL_MACHINE\\",
         false},
        {"unreadable file", files_.directory(), "", "the registry cannot be read", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.file.empty()) {
            files_.useExport(c.body, RegEncoding::Utf8Regedit4);
        } else {
            files_.use(c.file);
        }
        LogCapture log;
        readInstalledVersion();
        std::vector<LogLine> lines = log.lines();
        if (c.refused) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].level, "WARN");
            EXPECT_EQ(lines[0].message.rfind("OMBREX_REGISTRY_FILE=\"", 0), 0u) << lines[0].message;
            lines.erase(lines.begin());
        }
        ASSERT_EQ(lines.size(), c.reason ? 1u : 0u);
        if (c.reason) {
            EXPECT_NE(lines[0].message.find("installed client version unknown: "),
                      std::string::npos);
            EXPECT_NE(lines[0].message.find(c.reason), std::string::npos) << lines[0].message;
        }
    }
}

TEST_F(InstalledVersionTest, ReadsThePathThisMachinesArchitectureSelects) {
    const std::string machinePath = machineUninstallPath();
    const std::string otherPath = machinePath == kWowPath ? kPlainPath : kWowPath;
    for (RegEncoding encoding : kEncodings) {
        SCOPED_TRACE(encodingName(encoding));
        // Both paths hold a version with different text, so the result names the path that was
        // read.
        files_.useExport(sectionHeader(otherPath) + "\"DisplayVersion\"=\"other view\"\n" +
                             sectionHeader(machinePath) + "\"DisplayVersion\"=\"this view\"",
                         encoding);
        EXPECT_EQ(readInstalledVersion(), "this view");
        // With only the other path filled, the answer is empty: there is no falling back from one
        // path to the other.
        files_.useExport(sectionHeader(otherPath) + "\"DisplayVersion\"=\"other view\"", encoding);
        EXPECT_EQ(readInstalledVersion(), "");
    }
}

TEST_F(InstalledVersionTest, RegistryStringConvertsPathAndNameFromUtf8) {
    // The literal is split after \x9C because a hexadecimal escape takes in every hexadecimal
    // digit that follows, and the "be" of "bersicht" would become part of it.
    const std::string path =
        "SOFTWARE\\\xC3\x9C"
        "bersicht\\\xE7\x89\x88";
    files_.useExport(
        sectionHeader(path) + "\"Versi\xC3\xB3n\"=\"r\xC3\xA9sum\xC3\xA9\"\n\"Plain\"=\"p\"",
        RegEncoding::Utf16Le);
    EXPECT_EQ(readRegistryString(path, "Versi\xC3\xB3n"), "r\xC3\xA9sum\xC3\xA9");
    EXPECT_EQ(readRegistryString(path, "Plain"), "p");
    // The accent counts: "Version" does not find the value named with an accented o, and below, a
    // plain U in the path does not find the key spelled with an umlaut.
    EXPECT_EQ(readRegistryString(path, "Version"), "");
    EXPECT_EQ(readRegistryString(path, ""), "");
    EXPECT_EQ(readRegistryString("SOFTWARE\\Ubersicht\\\xE7\x89\x88", "Plain"), "");
}

}  // namespace
}  // namespace test
}  // namespace ombrex
