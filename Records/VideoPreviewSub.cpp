#include <ombrex/Records/VideoPreviewSub.h>

#include "Records/FieldTable.h"

namespace protocol {
namespace {

using S = VideoPreviewSub;
// Declaration order, which the JSON form follows.
constexpr fields::Field<S> kFields[] = {
    {"clientType", &S::clientType},  // 0
    {"clnver", &S::clnver},          // 1
    {"uuid", &S::uuid},              // 2
    {"sdkuuid", &S::sdkuuid},        // 3
    {"seq", &S::seq},                // 4
    {"via", &S::via},                // 5
    {"flow", &S::flow},              // 6
    {"sbt", &S::sbt},                // 7
    {"sst", &S::sst},                // 8
    {"err", &S::err},                // 9
};
// The query parameters' order: clientType, clnver, uuid, sdkuuid, seq, sbt, via, sst, flow.
constexpr unsigned char kQueryOrder[] = {0, 1, 2, 3, 4, 7, 5, 8, 6};

}  // namespace

VideoPreviewSub::VideoPreviewSub() {
    VideoPreviewSub::fromJSON(nullptr);
}

void VideoPreviewSub::fromJSON(const cJSON* tree) {
    fields::read(*this, tree, kFields);
}

// The caller owns the returned tree and frees it with cJSON_Delete; null means the object could
// not be allocated.
cJSON* VideoPreviewSub::toJSON() const {
    return fields::write(*this, kFields);
}

const char* VideoPreviewSub::recordName() const {
    return "videoPreviewSub";
}

std::string VideoPreviewSub::toQueryString() const {
    std::string out;
    detail::appendRecordQuery(out, *this);
    return out;
}

void detail::appendRecordQuery(std::string& out, const VideoPreviewSub& record) {
    appendFields(out, record, kFields, kQueryOrder);
}

}  // namespace protocol
