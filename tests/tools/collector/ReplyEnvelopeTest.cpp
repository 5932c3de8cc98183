// The report's answer text, written by hand on the report path, against the same envelope as
// cJSON builds and prints it.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/collector/ReplyEnvelope.h"

namespace ombrex::test {
namespace {

// Gives the expected text. cJSON prints members in the order they were added, so the calls below
// fix the order state, url, outbuf. Passing c_str() ends both texts at their first NUL byte, which
// replyEnvelope has to match: the 10-byte target in the NUL case counts as "/s?a=1".
std::string printedByCjson(const std::string& target, int state, const std::string& outbuf) {
    cJSON* root = cJSON_CreateObject();
    cJSON* reply = cJSON_AddObjectToObject(root, "dclogRsp");
    cJSON_AddNumberToObject(reply, "state", state);
    cJSON_AddStringToObject(reply, "url", target.c_str());
    cJSON_AddStringToObject(reply, "outbuf", outbuf.c_str());
    char* text = cJSON_PrintUnformatted(root);
    // The printed text is an allocation of its own, so it is copied before both it and the tree
    // are freed.
    std::string printed = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return printed;
}

// Gives "a", then 0x01 to 0x1F, then 0x7F. NUL is left out because it would end the text on the
// cJSON side.
std::string everyControlCharacter() {
    std::string text = "a";
    for (char c = 1; c < 0x20; ++c) {
        text += c;
    }
    return text + "\x7f";
}

TEST(ReplyEnvelope, IsTheTextCjsonPrints) {
    struct Case {
        const char* what;
        std::string target;
        int state;
        std::string outbuf;
    };
    const Case cases[] = {
        {"plain report", "/statistics.do?systemName=6917_video_preview_master&cpuId=h1", 200,
         "accepted"},
        {"problem text", "/statistics.do?cpuId=x", 400,
         "expected host key 'systemName' at position 1, got 'cpuId'"},
        {"quotes and backslashes", "/s?a=\"b\"&c=\\d\\", 200,
         "accepted: no known layout for "
         "table 'x\"y'"},
        {"control characters", everyControlCharacter(), 414, everyControlCharacter()},
        {"UTF-8 and other high bytes", "/s?n=\xC3\xBC\xE2\x82\xAC", 200, "\xFF\xFE bytes"},
        {"ends at a NUL byte", std::string("/s?a=1\0b=2", 10), 200, std::string("ok\0no", 5)},
        {"empty texts", "", 0, ""},
        {"negative state", "/", -1, "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collector::replyEnvelope(c.target, c.state, c.outbuf),
                  printedByCjson(c.target, c.state, c.outbuf))
            << c.what;
    }
}

}  // namespace
}  // namespace ombrex::test
