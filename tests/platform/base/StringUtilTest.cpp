/*
 * Checks the text FormatString returns for printf-style formats, chiefly where the output outgrows
 * a fixed buffer. Each table case pairs a deferred call with the exact string it must give, and
 * one separate test covers a conversion that fails.
 */
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/StringUtil.h"

namespace {

using Base::StringUtil::FormatString;

// The call is stored as a callable and runs inside the test body, so a failure is reported under
// the name of its case.
struct FormatCase {
    const char* name;
    std::function<std::string()> format;
    std::string expected;
};

std::string repeat(char c, size_t count) {
    return std::string(count, c);
}

// Outputs around the size of the first formatting buffer (256 bytes) and far beyond it.
const std::string k255 = repeat('a', 255);
// With the terminator, 255 characters just fill 256 bytes, so 256 characters are the first length
// that does not fit.
const std::string k256 = repeat('b', 256);
const std::string k257 = repeat('c', 257);
// The case using it puts more arguments after the long one. A formatting attempt uses up its
// va_list, so a second attempt needs a fresh copy to print -12 and "tail" correctly.
const std::string kHuge = repeat('d', 100000);

class FormatStringTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatStringTest, ReturnsTheWholePrintfText) {
    const std::string actual = GetParam().format();
    // Compared first so that a cut or padded result shows as two numbers beside the very long
    // texts.
    EXPECT_EQ(actual.size(), GetParam().expected.size());
    EXPECT_EQ(actual, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FormatStringTest,
    ::testing::Values(
        FormatCase{"Empty", [] { return FormatString("%s", ""); }, ""},
        FormatCase{"PlainText", [] { return FormatString("no conversions"); }, "no conversions"},
        FormatCase{"StringAndInt", [] { return FormatString("%s=%d;", "key", 42); }, "key=42;"},
        FormatCase{"IntLimits", [] { return FormatString("%d %d", INT_MIN, INT_MAX); },
                   "-2147483648 2147483647"},
        FormatCase{"PercentAndWidth", [] { return FormatString("%%|%4d|%-3s|", 7, "x"); },
                   "%|   7|x  |"},
        FormatCase{"Exactly255", [] { return FormatString("%s", k255.c_str()); }, k255},
        FormatCase{"Exactly256", [] { return FormatString("%s", k256.c_str()); }, k256},
        FormatCase{"Exactly257", [] { return FormatString("%s", k257.c_str()); }, k257},
        FormatCase{"WidthPastTheBuffer", [] { return FormatString("%300d", 7); },
                   repeat(' ', 299) + "7"},
        FormatCase{"VeryLongWithArgumentsAfterIt",
                   [] { return FormatString("%s|%d|%s", kHuge.c_str(), -12, "tail"); },
                   kHuge + "|-12|tail"},
        FormatCase{"LongPrefixInTheFormat",
                   [] { return FormatString((k257 + "%d%s").c_str(), 5, "end"); }, k257 + "5end"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(FormatStringErrors, AnEncodingErrorGivesTheEmptyString) {
#if defined(_WIN32)
    // Returns from the test, so the check below does not run on Windows.
    GTEST_SKIP() << "Windows' C library drops a wide character it cannot convert and goes on";
#endif
    // In the "C" locale a wide character outside ASCII cannot be converted, so printf fails.
    EXPECT_EQ(FormatString("x%lsy", L"\u00e9"), "");
}

}  // namespace
