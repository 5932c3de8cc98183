#pragma once

#include <cstdint>
#include <string>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Records/JSONStruct.h>

namespace protocol {

/// The statistics service's reply: "state" 200 means the report was accepted; "outbuf" is the
/// service's answer text.
struct OMBREX_API DclogRsp : public IReturnData {
    DclogRsp();
    void fromJSON(const cJSON* tree) override;
    cJSON* toJSON() const override;

    int32_t state = 0;
    std::string url;
    std::string outbuf;
};

/// The reply envelope {"dclogRsp": {...}} that the communication layer fills for one report.
struct OMBREX_API DclogRspData : public IReturnData {
    DclogRspData();
    /// Reads only the "dclogRsp" member of the tree; top-level "state" and the like are ignored.
    void fromJSON(const cJSON* tree) override;
    cJSON* toJSON() const override;

    DclogRsp dclogRsp;
};

}  // namespace protocol
