#pragma once

#include <cstdint>
#include <string>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Records/IChart.h>
#include <ombrex/Records/JSONStruct.h>

namespace protocol {

/// One stream attempt of a preview. "flow" is counter text: bytes while tracked, units of 1024
/// bytes after closing. "err" is in the JSON form but not among the query parameters.
/// No lock: one writer at a time.
struct OMBREX_API VideoPreviewSub : public IInboundData, public IChart {
    VideoPreviewSub();
    void fromJSON(const cJSON* tree) override;
    cJSON* toJSON() const override;
    const char* recordName() const override;
    std::string toQueryString() const override;

    int32_t clientType = -1;
    std::string clnver;
    std::string uuid;
    std::string sdkuuid;
    int32_t seq = -1;
    int32_t via = -1;
    std::string flow;
    std::string sbt;
    std::string sst;
    int32_t err = -1;
};

}  // namespace protocol
