/*
 * Runs raw query strings through decodeQuery and compares the ordered key and value pairs it
 * returns, then calls percentDecode directly to show that its flag decides what a plus becomes.
 */
#include <string>

#include <gtest/gtest.h>

#include "tools/collector/QueryParams.h"

namespace {

using ombrex::collector::decodeQuery;
using ombrex::collector::Params;

// Repeated keys stay separate and in order. Only the first '=' splits, so "k=a=b" gives the value
// "a=b". Malformed escapes such as "%zz" stay as written.
TEST(CollectorQuery, SplitsInOrderAndDecodes) {
    const struct {
        std::string query;
        Params expected;
    } cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"b=2&a=1", {{"b", "2"}, {"a", "1"}}},
        {"a=1&a=2&a=1", {{"a", "1"}, {"a", "2"}, {"a", "1"}}},
        {"k=a%20b&l=a+b&m=%2B", {{"k", "a b"}, {"l", "a b"}, {"m", "+"}}},
        {"k=%zz&l=%4&m=100%", {{"k", "%zz"}, {"l", "%4"}, {"m", "100%"}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"flag&k=", {{"flag", ""}, {"k", ""}}},
        {"=v", {{"", "v"}}},
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"%C3%BC=%ff%FF", {{"\xC3\xBC", "\xFF\xFF"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeQuery(c.query), c.expected) << c.query;
    }
}

TEST(CollectorQuery, PlusStaysOutsideQueries) {
    EXPECT_EQ(ombrex::collector::percentDecode("/a+b%20c", false), "/a+b c");
    EXPECT_EQ(ombrex::collector::percentDecode("/a+b%20c", true), "/a b c");
}

}  // namespace
