// Arbitrary bytes as a service reply: parse them, read the envelope, write it back; and read
// them as the communication layer does, whose JSON check must hold to what it says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>

#include "Records/DclogRsp.h"

#include "platform/commlayer/JsonText.h"
#include "platform/commlayer/ReplyEnvelope.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when the text's value is an object, as an envelope is.
bool holdsObject(const std::string& text) {
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at < text.size() && text[at] == '{';
}

// An object the check takes is one that cJSON reads whole (blanks after it aside; cJSON
// 1.7.15 refuses a byte order mark before a lone one-digit number, which is no envelope); the
// text reader takes only JSON texts, and no reader finds an envelope in any other.
void checkReaders(const std::string& text) {
    commlayer::JsonTextFacts facts;
    const bool json = commlayer::isJsonText(text, &facts);
    if (json && holdsObject(text)) {
        const char* end = nullptr;
        cJSON* tree = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false);
        if (!tree)
            std::abort();
        for (; end != text.data() + text.size(); ++end) {
            if (!isBlank(*end))
                std::abort();
        }
        cJSON_Delete(tree);
    }
    protocol::DclogRspData plainReply;
    commlayer::EnvelopeReading plain;
    if (commlayer::readPlainEnvelope(text, plainReply, plain) && !json)
        std::abort();
    protocol::DclogRspData reply;
    const commlayer::EnvelopeReading reading = commlayer::readEnvelope(text, reply);
    if (reading.envelope && !json)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cJSON* tree = cJSON_ParseWithLength(text.c_str(), text.size());
    protocol::DclogRspData reply;
    reply.fromJSON(tree);
    cJSON_Delete(tree);
    if (cJSON* back = reply.toJSON())
        cJSON_Delete(back);
    checkReaders(text);
    return 0;
}
