// The collector's command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/collector/CollectorOptions.h"

namespace ombrex::test {
namespace {

TEST(CollectorOptions, ReadsEveryOption) {
    collector::CollectorOptions o;
    std::string error;
    ASSERT_TRUE(collector::parseCollectorOptions(
        {"--listen", "127.0.0.1:8080", "--out", "r.jsonl", "--print", "--delay-ms", "250",
         "--status=503", "--body", "a b", "--close"},
        o, error))
        << error;
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 8080);
    EXPECT_EQ(o.out, std::optional<std::string>("r.jsonl"));
    EXPECT_TRUE(o.print);
    EXPECT_EQ(o.faults.delay.count(), 250);
    EXPECT_EQ(o.faults.status, 503);
    EXPECT_EQ(o.faults.body, std::optional<std::string>("a b"));
    EXPECT_TRUE(o.faults.dropConnection);
    EXPECT_FALSE(o.help);

    collector::CollectorOptions v6;
    ASSERT_TRUE(collector::parseCollectorOptions({"--listen=[::1]:0", "--help"}, v6, error));
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, 0);
    EXPECT_TRUE(v6.help);
    EXPECT_FALSE(v6.out);
    EXPECT_FALSE(v6.faults.dropConnection);
    EXPECT_EQ(v6.faults.status, 200);
}

TEST(CollectorOptions, RefusesBadArguments) {
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "localhost:80"},
        {"--listen", "192.0.2.1:80"},
        {"--listen", "127.0.0.1:"},
        {"--listen", "127.0.0.1:65536"},
        {"--listen", "127.0.0.1:-1"},
        {"--listen", "8080"},
        {"--status", "99"},
        {"--status", "600"},
        {"--status", "abc"},
        {"--delay-ms", "-5"},
        {"--delay-ms", "5ms"},
        {"--out"},
        {"--out", ""},
        {"--print=yes"},
        {"--bogus"},
        {"extra"},
    };
    for (const auto& args : cases) {
        collector::CollectorOptions o;
        std::string error;
        EXPECT_FALSE(collector::parseCollectorOptions(args, o, error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

}  // namespace
}  // namespace ombrex::test
