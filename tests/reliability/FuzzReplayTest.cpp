// Runs one fuzz target's entry point, outside libFuzzer, on its seed corpus, on the inputs that
// once made it fail (kept as regressions), and on a fixed set of random and mutated inputs. A
// target reports a fault by aborting, which fails the test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace ombrex::reliability {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> filesIn(const fs::path& directory) {
    std::vector<std::string> contents;
    if (!fs::is_directory(directory)) {
        return contents;
    }
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        std::ifstream in(path, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return contents;
}

void feed(const std::string& input) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()),
              0);
}

TEST(FuzzReplay, SeedsAndRegressions) {
    const std::vector<std::string> seeds = filesIn(OMBREX_FUZZ_SEEDS);
    ASSERT_FALSE(seeds.empty()) << "no seed corpus in " << OMBREX_FUZZ_SEEDS;
    for (const std::string& seed : seeds) {
        feed(seed);
    }
    for (const std::string& regression : filesIn(OMBREX_FUZZ_REGRESSIONS)) {
        feed(regression);
    }
}

TEST(FuzzReplay, RandomAndMutatedInputs) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> length(0, 400);
    for (int i = 0; i < 2000; ++i) {
        std::string input(length(random), '\0');
        for (char& c : input) {
            c = static_cast<char>(byte(random));
        }
        feed(input);
    }
    // Each seed with bytes changed, cut short and doubled.
    for (const std::string& seed : filesIn(OMBREX_FUZZ_SEEDS)) {
        for (int i = 0; i < 300; ++i) {
            std::string input = seed;
            if (!input.empty()) {
                const size_t at =
                    std::uniform_int_distribution<size_t>(0, input.size() - 1)(random);
                input[at] = static_cast<char>(byte(random));
            }
            feed(input);
            feed(input.substr(0, input.size() * static_cast<size_t>(i % 10) / 10));
            feed(input + input);
        }
    }
}

}  // namespace
}  // namespace ombrex::reliability
