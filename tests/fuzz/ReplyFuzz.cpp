// Arbitrary bytes as a service reply: parse them, read the envelope, write it back.
#include <cstddef>
#include <cstdint>
#include <string>

#include <cjson/cJSON.h>

#include <ombrex/Records/DclogRsp.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cJSON* tree = cJSON_ParseWithLength(text.c_str(), text.size());
    protocol::DclogRspData reply;
    reply.fromJSON(tree);
    cJSON_Delete(tree);
    if (cJSON* back = reply.toJSON())
        cJSON_Delete(back);
    return 0;
}
