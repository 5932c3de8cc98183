#include "platform/commlayer/JsonText.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace commlayer {
namespace {

std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonText, TakesTheTextsOfRfc8259sGrammar) {
    const std::vector<std::string> texts = {
        "0",
        "-0",
        "-0.0e-0",
        "1E+2",
        "123.456e78",
        R"("x")",
        "true",
        "false",
        "null",
        "[]",
        "{}",
        " \t\r\n[1 , 2]\n",
        R"({"a":[{"b":null}],"c":true,"d":false,"e":{}})",
        R"({"a":1,"a":2})",
        R"("\u0000")",
        R"("\ud83d\ude00")",
        R"("\uDBFF\uDFFF")",
        R"("\/\b\f\n\r\t\"\\")",
        "\"\x7f\"",
        "\"caf\xC3\xA9\"",
        "\"\xE2\x82\xAC\"",
        "\"\xF0\x9F\x98\x80\"",
        "\"\xF4\x8F\xBF\xBF\"",
        "\"\xED\x9F\xBF\"",
        "\xEF\xBB\xBF{}",
        nested(kJsonDepthLimit),
    };
    for (const std::string& text : texts)
        EXPECT_TRUE(isJsonText(text)) << text.substr(0, 60);
}

TEST(JsonText, RefusesWhatIsNotJson) {
    const std::vector<std::string> texts = {
        "",
        " ",
        "01",
        "-",
        "-01",
        "1.",
        ".5",
        "1e",
        "1e+",
        "+1",
        "0x10",
        "NaN",
        "Infinity",
        "tru",
        "True",
        "nulll",
        "[1,]",
        R"({"a":1,})",
        R"({"a"})",
        "{a:1}",
        "{'a':1}",
        "[1 2]",
        "{} {}",
        "[",
        "]",
        R"("abc)",
        R"("\x")",
        R"("\u12")",
        R"("\u12G4")",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        R"("\ud800x")",
        R"("\ud800\ud800")",
        std::string("\"a\0b\"", 5),
        "\"a\x1f"
        "b\"",
        "\"a\tb\"",
        "\"\xC0\x80\"",
        "\"\xC1\xBF\"",
        "\"\xE0\x80\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"",
        "\"\x80\"",
        "\"\xC3\"",
        "\"\xE2\x82\"",
        "\"\xFF\xFE\"",
        "\x0c{}",
        "{}\x0b",
        std::string("{}\0", 3),
        "[1,\x01"
        "2]",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF\xEF\xBB\xBF{}",
        "/**/{}",
        "[1]//",
        nested(kJsonDepthLimit + 1),
    };
    for (const std::string& text : texts)
        EXPECT_FALSE(isJsonText(text)) << text.substr(0, 60);
}

// Values are numbered in document order, a container before its content, as cJSON builds its
// tree; members whose name holds an escaped NUL are named by the number of their value.
TEST(JsonText, NumbersValuesInDocumentOrder) {
    const std::string text = R"({"a":[1,"x"],"b\u0000":{"c":2e2},"d\u0000e":{}})";
    JsonTextFacts facts;
    ASSERT_TRUE(isJsonText(text, &facts));
    EXPECT_EQ(facts.namesWithNul, (std::vector<size_t>{4, 6}));
    EXPECT_EQ(jsonValueText(text, 2), "1");
    EXPECT_EQ(jsonValueText(text, 3), R"("x")");
    EXPECT_EQ(jsonValueText(text, 5), "2e2");
    EXPECT_EQ(jsonValueText(text, 1), "") << "containers have no text here";
    EXPECT_EQ(jsonValueText(text, 7), "") << "there is no value 7";
}

TEST(JsonText, TwoHundredIsTheNumberAsWritten) {
    const std::vector<std::string> exactly = {
        "200",   "2e2",      "2E2",     "2e+2",        "200.0",     "200.000",
        "0.2e3", "20000e-2", "2000e-1", "0.0000002e9", "2.00e0002", "20.0000e0001"};
    for (const std::string& number : exactly)
        EXPECT_TRUE(isExactly200(number)) << number;
    const std::vector<std::string> not200 = {"201",
                                             "20",
                                             "2000",
                                             "2e1",
                                             "2e3",
                                             "-200",
                                             "-2e2",
                                             "0",
                                             "0.0",
                                             "200.00000000000000001",
                                             "199.99999999999999999",
                                             "200.7",
                                             "2.1e2",
                                             "22e1",
                                             "1e400",
                                             "2e20000000000000000000000",
                                             "2e-20000000000000000000000",
                                             "1000000000000000000000000000200"};
    for (const std::string& number : not200)
        EXPECT_FALSE(isExactly200(number)) << number;
}

}  // namespace
}  // namespace commlayer
