// Hostile registry files: whatever OMBREX_REGISTRY_FILE names, the first Instance() of the
// registry returns at once with little memory, and an empty version comes with one log line.
// Each case runs in a child process of its own, which reads the file when its registry is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/reliability/RegExport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"

namespace ombrex::reliability {
namespace {

constexpr char kUnknownVersion[] = "installed client version unknown: ";

struct ChildReading {
    long long ms = -1;
    long peakGrowthKib = -1;
    std::string version;
};

class RegistryFileTest : public ::testing::Test {
  protected:
    // Runs the child on `file`; its reading, and its standard error in `err`.
    static ChildReading read(const std::string& file, std::string& err) {
        // Bound for a child that hangs; a healthy one ends in milliseconds.
        const test::ChildResult child =
            test::runChild(OMBREX_RELIABILITY_REGISTRY_FILE_CHILD, {},
                           {{"OMBREX_REGISTRY_FILE", file}, {"OMBREX_LOG_CONFIG", std::nullopt}},
                           std::chrono::seconds(60));
        err = child.err;
        ChildReading reading;
        EXPECT_TRUE(child.finished && child.exited && child.exitCode == 0) << child.err;
        static const std::regex line(R"(^ms=(\d+) peak-growth-kib=(-?\d+) version=(.*)\n$)");
        std::smatch match;
        if (!std::regex_match(child.out, match, line)) {
            ADD_FAILURE() << "unexpected output: " << child.out;
            return reading;
        }
        reading.ms = std::stoll(match[1]);
        reading.peakGrowthKib = std::stol(match[2]);
        reading.version = match[3];
        return reading;
    }

    test::ScratchDir directory_;
};

TEST_F(RegistryFileTest, HostileFilesGiveAnEmptyVersionAtOnceWithOneLine) {
    // The lines a child writes with a good export (the report manager's own).
    std::string goodErr;
    const ChildReading good =
        read(directory_.write("version.reg", versionExport(u"8.2.0.11")), goodErr);
    EXPECT_EQ(good.version, "8.2.0.11");
    EXPECT_EQ(test::countOccurrences(goodErr, kUnknownVersion), 0u) << goodErr;

    const std::string fifo = directory_.path() + "/fifo.reg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string deep = "REGEDIT4\n[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 50000; ++i)
        deep += "\\k";
    deep += "]\n\"DisplayVersion\"=\"9.9\"\n";
    // A sparse file of 1 GiB, refused by its size before any of it is read.
    const std::string sparse = directory_.file("sparse.reg");
    const int sparseFd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(sparseFd, 0);
    ASSERT_EQ(::ftruncate(sparseFd, off_t{1} << 30), 0);
    ::close(sparseFd);
    constexpr long kAnyGrowthKib = 64 * 1024;
    const struct {
        const char* label;
        std::string file;
        long mostGrowthKib;
        bool refused;  // the file cannot be read at all: the setting's Warn line too
    } cases[] = {
        {"a FIFO without a writer", fifo, kAnyGrowthKib, true},
        {"an endless device", "/dev/zero", kAnyGrowthKib, true},
        {"a directory", directory_.path(), kAnyGrowthKib, true},
        {"17 MiB", directory_.write("big.reg", "REGEDIT4\n" + std::string(17u << 20, ';')),
         kAnyGrowthKib, true},
        {"a sparse GiB", sparse, good.peakGrowthKib + 4 * 1024, true},
        {"a key path of 50 000 components", directory_.write("deep.reg", deep), kAnyGrowthKib,
         false},
        {"a missing file", directory_.path() + "/missing.reg", kAnyGrowthKib, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.file.empty());
        std::string err;
        const ChildReading reading = read(c.file, err);
        EXPECT_EQ(reading.version, "");
        EXPECT_GE(reading.ms, 0);
        EXPECT_LT(reading.ms, 1000);
        EXPECT_GE(reading.peakGrowthKib, 0);
        EXPECT_LT(reading.peakGrowthKib, c.mostGrowthKib);
        EXPECT_EQ(test::countOccurrences(err, kUnknownVersion), 1u) << err;
        const size_t refused = c.refused ? 1u : 0u;
        EXPECT_EQ(test::countOccurrences(err, " WARN  "), refused) << err;
        EXPECT_EQ(
            test::countOccurrences(err, "OMBREX_REGISTRY_FILE=\"" + c.file + "\" is not used: "),
            refused)
            << err;
        EXPECT_EQ(test::countOccurrences(err, "\n"),
                  test::countOccurrences(goodErr, "\n") + 1 + refused)
            << "one line more than with a good export (and the refused setting's): " << err;
    }
}

}  // namespace
}  // namespace ombrex::reliability
