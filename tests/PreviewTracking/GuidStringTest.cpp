#include "PreviewTracking/GuidString.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace ombrex {
namespace {

using detail::createGuidString;
using detail::formatGuid;

// 36 characters: dashes at positions 9, 14, 19 and 24 (counting from 1), upper-case
// hexadecimal digits everywhere else.
::testing::AssertionResult hasGuidShape(const std::string& text) {
    // Without this a text of eight hexadecimal digits would pass, since the loop would never reach
    // a dash position.
    if (text.size() != 36)
        return ::testing::AssertionFailure() << "length " << text.size();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool ok = dash ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        if (!ok)
            return ::testing::AssertionFailure() << "'" << c << "' at " << i + 1;
    }
    return ::testing::AssertionSuccess();
}

TEST(FormatGuid, FieldsAsNumbersThenBytesInOrderWithLeadingZeros) {
    // In the second row 0x0002 gives "0002", and the eight bytes split two and six: 00 01 makes
    // "0001", the rest "020304050607".
    const struct {
        GUID guid;
        const char* text;
    } cases[] = {
        {{0x9F3C0A17, 0x04B2, 0x4E6D, {0x8A, 0x01, 0x5C, 0x3D, 0x7E, 0x90, 0x0B, 0xF4}},
         "9F3C0A17-04B2-4E6D-8A01-5C3D7E900BF4"},
        {{0x00000001, 0x0002, 0x0003, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},
         "00000001-0002-0003-0001-020304050607"},
        {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "00000000-0000-0000-0000-000000000000"},
        {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
        {{0xabcdef01, 0xa0b0, 0x0c0d, {0xe0, 0x0f, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}},
         "ABCDEF01-A0B0-0C0D-E00F-A1B2C3D4E5F6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatGuid(c.guid), c.text);
}

TEST(CreateGuidString, FreshTextsHaveTheShapeAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = createGuidString();
        // A failure must end the test here, because indexes 14 and 19 are read below without a
        // length check.
        ASSERT_TRUE(hasGuidShape(text)) << text;
        // A random GUID: version digit 4, variant digit 8 to B.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
    }
    EXPECT_NE(createGuidString(), createGuidString());
}

}  // namespace
}  // namespace ombrex
