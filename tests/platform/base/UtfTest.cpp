/*
 * Checks the conversion between UTF-8 and UTF-16 with three parameterised suites. Well-formed text
 * is compared in both directions. Malformed text is compared in one direction, because a bad
 * sequence turns into U+FFFD and the original units cannot be recovered from that. Each table row
 * runs as a test with its own name, so a failure points at one input.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/base/Utf.h"

// A literal of the wide text type: char16_t, or wchar_t on Windows.
#if defined(_WIN32)
#define OMBREX_WIDE(text) L##text
#else
#define OMBREX_WIDE(text) u##text
#endif

namespace {

using Base::UTF8ToWide;
using Base::WideString;
using Base::WideToUTF8;

// Note: a hex escape swallows every hex digit after it, hence the split literals below.
const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

// GoogleTest appends name to the test name, so it must be unique within its table and consist of
// characters valid in an identifier.
struct ValidCase {
    const char* name;
    std::string utf8;
    WideString wide;
};

class UtfValidTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(UtfValidTest, ConvertsBothWays) {
    EXPECT_EQ(UTF8ToWide(GetParam().utf8), GetParam().wide);
    EXPECT_EQ(WideToUTF8(GetParam().wide), GetParam().utf8);
}

// The embedded NUL row passes the length 3, since building a string from the bare literal would
// stop after "a". For the surrogate pair, F0 9F 98 80 is U+1F600; less 0x10000 that leaves 0xF600,
// whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
INSTANTIATE_TEST_SUITE_P(
    Text, UtfValidTest,
    ::testing::Values(
        ValidCase{"Empty", "", OMBREX_WIDE("")},
        ValidCase{"Ascii", "Software\\Uninstall 1.0", OMBREX_WIDE("Software\\Uninstall 1.0")},
        ValidCase{"EmbeddedNul", std::string("a\0b", 3), WideString(OMBREX_WIDE("a\0b"), 3)},
        ValidCase{"TwoByte", "caf\xC3\xA9", OMBREX_WIDE("caf\u00E9")},
        ValidCase{"ThreeByte",
                  "\xE2\x82\xAC"
                  "5",
                  OMBREX_WIDE("\u20AC") "5"},
        ValidCase{"FourByteToSurrogatePair", "<\xF0\x9F\x98\x80>", OMBREX_WIDE("<\xD83D\xDE00>")},
        ValidCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", OMBREX_WIDE("\xDBFF\xDFFF")},
        ValidCase{"Mixed", "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80Z",
                  OMBREX_WIDE("A\u00E9\u4E2D\xD83D\xDE00Z")}),
    [](const ::testing::TestParamInfo<ValidCase>& info) { return info.param.name; });

struct InvalidUtf8Case {
    const char* name;
    std::string utf8;
    WideString wide;
};

class InvalidUtf8Test : public ::testing::TestWithParam<InvalidUtf8Case> {};

TEST_P(InvalidUtf8Test, EachBadSequenceBecomesOneReplacementAndTheRestIsKept) {
    EXPECT_EQ(UTF8ToWide(GetParam().utf8), GetParam().wide);
}

// A truncated sequence ends at the first byte that cannot continue it, and that byte is read
// afresh: in E4 C3 A9 the E4 is replaced and C3 A9 still gives U+00E9. Overlong, surrogate and
// out-of-range forms count as one sequence, while two stray trail bytes count as two.
INSTANTIATE_TEST_SUITE_P(
    Utf8, InvalidUtf8Test,
    ::testing::Values(
        InvalidUtf8Case{"TruncatedLeadBeforeAscii", "x\xE4y", OMBREX_WIDE("x\xFFFDy")},
        InvalidUtf8Case{"TruncatedWithOneTrailByte", "\xE4\xB8z", OMBREX_WIDE("\xFFFDz")},
        InvalidUtf8Case{"TruncatedAtTheEnd", "ab\xF0\x9F\x98", OMBREX_WIDE("ab\xFFFD")},
        InvalidUtf8Case{"InvalidLeadByte",
                        "\xFF"
                        "ok",
                        OMBREX_WIDE("\xFFFD") OMBREX_WIDE("ok")},
        InvalidUtf8Case{"StrayTrailBytes",
                        "a\x80\x80"
                        "b",
                        OMBREX_WIDE("a\xFFFD\xFFFD") OMBREX_WIDE("b")},
        InvalidUtf8Case{"Overlong",
                        "\xC0\xAF"
                        "/",
                        OMBREX_WIDE("\xFFFD/")},
        InvalidUtf8Case{"EncodedSurrogate",
                        "\xED\xA0\x80"
                        "z",
                        OMBREX_WIDE("\xFFFDz")},
        InvalidUtf8Case{"BeyondUnicode",
                        "\xF4\x90\x80\x80"
                        "z",
                        OMBREX_WIDE("\xFFFDz")},
        InvalidUtf8Case{"ValidAfterInvalid", "\xE4\xC3\xA9", OMBREX_WIDE("\xFFFD\u00E9")}),
    [](const ::testing::TestParamInfo<InvalidUtf8Case>& info) { return info.param.name; });

struct InvalidUtf16Case {
    const char* name;
    WideString wide;
    std::string utf8;
};

class InvalidUtf16Test : public ::testing::TestWithParam<InvalidUtf16Case> {};

TEST_P(InvalidUtf16Test, EachLoneSurrogateBecomesOneReplacement) {
    EXPECT_EQ(WideToUTF8(GetParam().wide), GetParam().utf8);
}

// A high surrogate must not swallow the unit after it. In D800 D83D DE00 just the first unit is
// replaced, and the pair behind it still becomes the four bytes of U+1F600.
INSTANTIATE_TEST_SUITE_P(
    Utf16, InvalidUtf16Test,
    ::testing::Values(
        InvalidUtf16Case{"LoneHighAtTheEnd", OMBREX_WIDE("a\xD800"), "a" + kReplacementUtf8},
        InvalidUtf16Case{"LoneLowAtTheStart", OMBREX_WIDE("\xDC00") OMBREX_WIDE("b"),
                         kReplacementUtf8 + "b"},
        InvalidUtf16Case{"HighBeforeNonSurrogate", OMBREX_WIDE("\xD800x"), kReplacementUtf8 + "x"},
        InvalidUtf16Case{"HighBeforeAPair", OMBREX_WIDE("\xD800\xD83D\xDE00"),
                         kReplacementUtf8 + "\xF0\x9F\x98\x80"},
        InvalidUtf16Case{"ReversedPair", OMBREX_WIDE("\xDE00\xD83D"),
                         kReplacementUtf8 + kReplacementUtf8}),
    [](const ::testing::TestParamInfo<InvalidUtf16Case>& info) { return info.param.name; });

}  // namespace
