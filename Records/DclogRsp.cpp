#include "Records/DclogRsp.h"

#include <cjson/cJSON.h>

#include "Records/FieldTable.h"

namespace protocol {
namespace {

constexpr fields::Field<DclogRsp> kReplyFields[] = {
    {"state", &DclogRsp::state},
    {"url", &DclogRsp::url},
    {"outbuf", &DclogRsp::outbuf},
};
constexpr const char kEnvelopeKey[] = "dclogRsp";

}  // namespace

DclogRsp::DclogRsp() {
    DclogRsp::fromJSON(nullptr);
}

void DclogRsp::fromJSON(const cJSON* tree) {
    fields::read(*this, tree, kReplyFields);
}

cJSON* DclogRsp::toJSON() const {
    return fields::write(*this, kReplyFields);
}

DclogRspData::DclogRspData() {
    DclogRspData::fromJSON(nullptr);
}

void DclogRspData::fromJSON(const cJSON* tree) {
    if (!tree)
        return;
    const cJSON* reply = cJSON_GetObjectItem(tree, kEnvelopeKey);
    if (!reply)
        return;
    dclogRsp.fromJSON(reply);
    presentKeys.insert(kEnvelopeKey);
}

cJSON* DclogRspData::toJSON() const {
    cJSON* object = cJSON_CreateObject();
    if (!object)
        return nullptr;
    cJSON* reply = dclogRsp.toJSON();
    if (!reply)
        return object;
    // The reply is already built when the ignore list is asked, so a tree left unattached has to
    // be freed here.
    if (isIgnored(kEnvelopeKey)) {
        cJSON_Delete(reply);
        return object;
    }
    // Attaching passes ownership to `object`; after a failure the reply is still ours.
    if (!cJSON_AddItemToObject(object, kEnvelopeKey, reply))
        cJSON_Delete(reply);
    return object;
}

}  // namespace protocol
