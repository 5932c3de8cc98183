#pragma once

#include <cstdint>
#include <string>

#include <ombrex/Records/JSONStruct.h>

// The service's reply records: what the communication layer fills for each report. Internal: a
// client never receives one.
namespace protocol {

// The statistics service's reply: "state" 200 means the report was accepted; "outbuf" is the
// service's answer text.
struct DclogRsp : public IReturnData {
    DclogRsp();
    void fromJSON(const cJSON* tree) override;
    cJSON* toJSON() const override;

    int32_t state = 0;
    std::string url;
    std::string outbuf;
};

// The reply envelope {"dclogRsp": {...}} that the communication layer fills for one report.
struct DclogRspData : public IReturnData {
    DclogRspData();
    /// Reads only the "dclogRsp" member of the tree; top-level "state" and the like are ignored.
    void fromJSON(const cJSON* tree) override;
    cJSON* toJSON() const override;

    DclogRsp dclogRsp;
};

}  // namespace protocol
