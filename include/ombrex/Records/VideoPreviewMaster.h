#pragma once

#include <cstdint>
#include <string>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Records/IChart.h>
#include <ombrex/Records/JSONStruct.h>

namespace protocol {

/// One live preview of a device channel, from its start to its stop. Integer fields start at -1
/// and text fields empty, which both mean "not set yet". No lock: one writer at a time.
struct OMBREX_API VideoPreviewMaster : public IInboundData, public IChart {
    VideoPreviewMaster();
    void fromJSON(const cJSON* tree) override;
    cJSON* toJSON() const override;
    const char* recordName() const override;
    std::string toQueryString() const override;

    int32_t clientType = -1;
    std::string clnver;
    std::string sn;
    int32_t cn = -1;
    std::string start_t;
    std::string data_t;
    std::string display_t;
    int32_t r = -1;
    int32_t v1 = -1;
    std::string pw;
    std::string stop_t;
    int32_t via = -1;
    std::string uuid;
    int32_t repr = -1;
    int32_t playtype = -1;
};

}  // namespace protocol
