#include <ombrex/Records/VideoPreviewMaster.h>

#include "Records/FieldTable.h"

namespace protocol {
namespace {

using M = VideoPreviewMaster;
// Declaration order, which the JSON form follows.
constexpr fields::Field<M> kFields[] = {
    {"clientType", &M::clientType},  // 0
    {"clnver", &M::clnver},          // 1
    {"sn", &M::sn},                  // 2
    {"cn", &M::cn},                  // 3
    {"start_t", &M::start_t},        // 4
    {"data_t", &M::data_t},          // 5
    {"display_t", &M::display_t},    // 6
    {"r", &M::r},                    // 7
    {"v1", &M::v1},                  // 8
    {"pw", &M::pw},                  // 9
    {"stop_t", &M::stop_t},          // 10
    {"via", &M::via},                // 11
    {"uuid", &M::uuid},              // 12
    {"repr", &M::repr},              // 13
    {"playtype", &M::playtype},      // 14
};
// The query parameters' order: clientType, display_t, stop_t, data_t, clnver, start_t, cn, sn,
// r, v1, pw, via, uuid, repr, playtype.
constexpr unsigned char kQueryOrder[] = {0, 6, 10, 5, 1, 4, 3, 2, 7, 8, 9, 11, 12, 13, 14};

}  // namespace

VideoPreviewMaster::VideoPreviewMaster() {
    // A null tree returns at once, so the members keep their initial values and no key is marked
    // present.
    VideoPreviewMaster::fromJSON(nullptr);
}

// Merges into the record: keys missing from `tree` keep their values, and presentKeys grows
// without being cleared first.
void VideoPreviewMaster::fromJSON(const cJSON* tree) {
    fields::read(*this, tree, kFields);
}

cJSON* VideoPreviewMaster::toJSON() const {
    return fields::write(*this, kFields);
}

const char* VideoPreviewMaster::recordName() const {
    return "videoPreviewMaster";
}

std::string VideoPreviewMaster::toQueryString() const {
    std::string out;
    detail::appendRecordQuery(out, *this);
    return out;
}

void detail::appendRecordQuery(std::string& out, const VideoPreviewMaster& record) {
    appendFields(out, record, kFields, kQueryOrder);
}

}  // namespace protocol
