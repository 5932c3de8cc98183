/*
 * Decides by mode and key list which keys a record leaves out of its JSON, and gives inbound data
 * a default check that accepts everything.
 */
#include <ombrex/Records/JSONStruct.h>

#include <cstring>

namespace protocol {

bool SerializationIgnoreItemFeatures::isIgnored(const char* key) const {
    // A null or empty key is not ignored in any mode, not even as unlisted in mode 1.
    if (!key || !*key)
        return false;
    const size_t length = std::strlen(key);
    bool listed = false;
    for (const std::string& item : ignoreItems) {
        if (item.size() == length && std::memcmp(item.data(), key, length) == 0) {
            listed = true;
            break;
        }
    }
    switch (ignoreMode) {
        case 0:
            return listed;
        // Here the list names the keys to keep: with only "url" listed, "state" is ignored.
        case 1:
            return !listed;
        default:
            return false;
    }
}

IInboundData::~IInboundData() = default;

bool IInboundData::isValid(const void*) const {
    return true;
}

IReturnData::~IReturnData() = default;

}  // namespace protocol
