#include <string>

#include <gtest/gtest.h>

#include "platform/base/Utf.h"

namespace {

using Base::UTF8ToWide;
using Base::WideString;
using Base::WideToUTF8;

// Note: a hex escape swallows every hex digit after it, hence the split literals below.
const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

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

INSTANTIATE_TEST_SUITE_P(
    Text, UtfValidTest,
    ::testing::Values(ValidCase{"Empty", "", u""},
                      ValidCase{"Ascii", "Software\\Uninstall 1.0", u"Software\\Uninstall 1.0"},
                      ValidCase{"EmbeddedNul", std::string("a\0b", 3), WideString(u"a\0b", 3)},
                      ValidCase{"TwoByte", "caf\xC3\xA9", u"caf\u00E9"},
                      ValidCase{"ThreeByte",
                                "\xE2\x82\xAC"
                                "5",
                                u"\u20AC"
                                "5"},
                      ValidCase{"FourByteToSurrogatePair", "<\xF0\x9F\x98\x80>", u"<\xD83D\xDE00>"},
                      ValidCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
                      ValidCase{"Mixed", "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80Z",
                                u"A\u00E9\u4E2D\xD83D\xDE00Z"}),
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

INSTANTIATE_TEST_SUITE_P(
    Utf8, InvalidUtf8Test,
    ::testing::Values(InvalidUtf8Case{"TruncatedLeadBeforeAscii", "x\xE4y", u"x\xFFFDy"},
                      InvalidUtf8Case{"TruncatedWithOneTrailByte", "\xE4\xB8z", u"\xFFFDz"},
                      InvalidUtf8Case{"TruncatedAtTheEnd", "ab\xF0\x9F\x98", u"ab\xFFFD"},
                      InvalidUtf8Case{"InvalidLeadByte",
                                      "\xFF"
                                      "ok",
                                      u"\xFFFD"
                                      u"ok"},
                      InvalidUtf8Case{"StrayTrailBytes",
                                      "a\x80\x80"
                                      "b",
                                      u"a\xFFFD\xFFFD"
                                      u"b"},
                      InvalidUtf8Case{"Overlong",
                                      "\xC0\xAF"
                                      "/",
                                      u"\xFFFD/"},
                      InvalidUtf8Case{"EncodedSurrogate",
                                      "\xED\xA0\x80"
                                      "z",
                                      u"\xFFFDz"},
                      InvalidUtf8Case{"BeyondUnicode",
                                      "\xF4\x90\x80\x80"
                                      "z",
                                      u"\xFFFDz"},
                      InvalidUtf8Case{"ValidAfterInvalid", "\xE4\xC3\xA9", u"\xFFFD\u00E9"}),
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

INSTANTIATE_TEST_SUITE_P(
    Utf16, InvalidUtf16Test,
    ::testing::Values(
        InvalidUtf16Case{"LoneHighAtTheEnd", u"a\xD800", "a" + kReplacementUtf8},
        InvalidUtf16Case{"LoneLowAtTheStart",
                         u"\xDC00"
                         u"b",
                         kReplacementUtf8 + "b"},
        InvalidUtf16Case{"HighBeforeNonSurrogate", u"\xD800x", kReplacementUtf8 + "x"},
        InvalidUtf16Case{"HighBeforeAPair", u"\xD800\xD83D\xDE00",
                         kReplacementUtf8 + "\xF0\x9F\x98\x80"},
        InvalidUtf16Case{"ReversedPair", u"\xDE00\xD83D", kReplacementUtf8 + kReplacementUtf8}),
    [](const ::testing::TestParamInfo<InvalidUtf16Case>& info) { return info.param.name; });

}  // namespace
